#pragma once

// The simulator's state and its answers to calls and control lines. No
// sockets here: bytes come in through Receive, and records wait in each
// session's output until the server sends them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"
#include "sim_wire.h"

namespace velt::simulator {

struct TransmittedEvent {
    std::string client;
    uint32_t event_id = 0;
    std::string name;  // the mapped sim event name, empty when never mapped
    uint32_t data = 0;
};

// What a control line asks of the server beside its answer.
enum class ControlAction { kNone, kDropAll, kQuit };

struct ControlAnswer {
    std::string text;  // the answer's lines, without a final newline
    ControlAction action = ControlAction::kNone;
};

class Simulator {
public:
    using Clock = std::chrono::steady_clock;
    using SessionId = uint64_t;

    // An area or definition may hold at most this many bytes.
    static constexpr std::size_t kMaxAreaSize = 64 * 1024;
    // Transmitted events kept for `events`.
    static constexpr std::size_t kMaxEvents = 1000000;

    explicit Simulator(std::function<Clock::time_point()> now = Clock::now);

    void Connect(SessionId id);
    void Disconnect(SessionId id);
    // Takes bytes from a client. False when its packet framing is broken
    // (size below the header or above 1 MiB): drop the connection.
    bool Receive(SessionId id, const uint8_t* data, std::size_t size);
    // The records waiting for a client; the server empties it as it sends.
    std::string& Output(SessionId id);
    // Like an aircraft, sets every client data area again; requests that
    // are due get their data.
    void SetAllAreas();
    // Quit records to every open client (before the server closes them).
    void SayQuit();

    ControlAnswer Control(std::string_view line);

    const std::vector<TransmittedEvent>& events() const { return events_; }

private:
    void HandleCall(Session& session, const std::vector<uint8_t>& packet);
    bool HandleOpenCall(Session& session, CallReader& call);
    bool HandleEventCall(Session& session, CallReader& call);
    bool HandleStateCall(Session& session, CallReader& call);
    bool HandleClientDataCall(Session& session, CallReader& call);
    bool MapClientDataName(Session& session, CallReader& call);
    bool AddToDefinition(Session& session, CallReader& call);
    bool RequestClientData(Session& session, CallReader& call);
    void SendException(Session& session, uint32_t send_id, uint32_t code, uint32_t index);
    void SendSystemEvent(const std::string& name);
    void SetArea(const std::string& name);
    void Deliver(Session& session, uint32_t request_id, ClientDataRequest& request);
    std::vector<uint8_t>& Area(const std::string& name, std::size_t at_least);
    std::vector<uint8_t> DefinitionBytes(const std::string& area,
                                         const std::vector<DefinitionEntry>& entries);

    ControlAnswer SetData(std::string_view arguments);
    ControlAnswer ListEvents(std::string_view arguments) const;
    ControlAnswer ListMapped() const;
    ControlAnswer ListClients() const;

    std::function<Clock::time_point()> now_;
    std::map<SessionId, Session> sessions_;
    std::map<std::string, std::vector<uint8_t>> areas_;
    std::string aircraft_;
    bool running_ = true;
    std::vector<TransmittedEvent> events_;
    // The call being handled, for the exception it may cause.
    uint32_t current_send_id_ = 0;
};

}  // namespace velt::simulator
