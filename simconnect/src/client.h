#pragma once

// One connection to the simulator: the object behind a SimConnectHandle.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call_packets.h"
#include "client_data_definitions.h"
#include "platform/unique_fd.h"
#include "record_stream.h"
#include "simconnect/simconnect.h"
#include "tcp_link.h"

struct SimConnectClient {
public:
    // Connects, opens and waits for the simulator's answer to the open.
    static SimConnectResult Open(std::string_view name, uint32_t config_index,
                                 SimConnectClient** client);
    ~SimConnectClient();
    SimConnectClient(const SimConnectClient&) = delete;
    SimConnectClient& operator=(const SimConnectClient&) = delete;

    SimConnectResult Send(const velt::simconnect::CallPacket& call);
    SimConnectResult Dispatch(SimConnectDispatchProc dispatch, void* context);
    uint32_t LastSendId() const { return last_send_id_.load(); }

    void AddDefinition(uint32_t define_id, uint32_t size_or_type);
    void ClearDefinition(uint32_t define_id);

private:
    SimConnectClient(velt::platform::UniqueFd fd, std::string peer);

    bool ReceiveOpenAnswer(velt::simconnect::Deadline deadline, std::string& problem);
    // Reads what has arrived into the stream; false when the connection ended.
    bool Fill(std::size_t& got);
    // Hands out every complete record; false when one was malformed.
    bool DeliverRecords(SimConnectDispatchProc dispatch, void* context);
    bool Deliver(const std::vector<uint8_t>& record, SimConnectDispatchProc dispatch,
                 void* context);
    void Break(const std::string& why);

    const velt::platform::UniqueFd fd_;
    const std::string peer_;
    std::atomic<bool> broken_{false};
    std::atomic<uint32_t> last_send_id_{0};

    std::mutex send_lock_;  // guards next_send_id_ and writes to fd_
    uint32_t next_send_id_ = 1;

    std::mutex dispatch_lock_;  // guards stream_ and open_answer_ (the read side)
    velt::simconnect::RecordStream stream_;
    std::optional<std::vector<uint8_t>> open_answer_;

    mutable std::mutex definitions_lock_;  // guards definitions_
    velt::simconnect::ClientDataDefinitions definitions_;
};
