/*
 * Keeps each client session's protocol state and the client data areas shared by name across
 * sessions. Receive turns input into whole packets, and each becomes appended records in that
 * session's output string. HandleCall refuses every call but open until the session is opened,
 * records the call's send id, and dispatches by type to a handler. A handler returns false only
 * when its fields ran short, which becomes a size-mismatch exception. Each session maps its own
 * ids to area names, definitions and requests. RequestClientData and SetArea both end in Deliver,
 * which packs a definition's bytes out of the named area.
 */
#include "simulator.h"

#include <strings.h>

namespace velt::simulator {

namespace {

// Period codes as they arrive in a request; RequestClientData rejects anything above kPeriodSecond
// with kInvalidEnum.
constexpr uint32_t kPeriodNever = 0;
constexpr uint32_t kPeriodOnce = 1;
constexpr uint32_t kPeriodVisualFrame = 2;
constexpr uint32_t kPeriodOnSet = 3;
constexpr uint32_t kPeriodSecond = 4;
// Request flag bit: Deliver skips sending when the packed bytes equal the last ones sent.
constexpr uint32_t kFlagChanged = 1;
// Offset word telling AddToDefinition to place the entry at the current layout end.
constexpr uint32_t kOffsetAuto = 0xFFFFFFFFu;
constexpr uint32_t kNoGroup = 0xFFFFFFFFu;
// The protocols of FSX RTM to MSFS 2024 share every layout used here.
constexpr uint32_t kOldestProtocol = 2;
constexpr uint32_t kNewestProtocol = 6;

// Only these names can be subscribed. Matching is case-insensitive, but this spelling is what gets
// stored, and SendSystemEvent compares against it exactly.
const char* const kSystemEvents[] = {"SimStart", "SimStop"};

// Negative "sizes" name a type.
uint64_t EntrySize(uint32_t size_or_type) {
    // Read as signed, type codes -1 to -6 map to byte widths; for example, 0xFFFFFFFC is -4 and
    // gives 8. Any other value is a byte count, so 0 gives 0 and other negative codes give huge
    // sizes, and AddToDefinition rejects both.
    switch (static_cast<int32_t>(size_or_type)) {
        case -1:
            return 1;
        case -2:
            return 2;
        case -3:
        case -5:
            return 4;
        case -4:
        case -6:
            return 8;
        default:
            return size_or_type;
    }
}

uint64_t LayoutEnd(const std::vector<DefinitionEntry>& entries) {
    uint64_t end = 0;
    for (const auto& entry : entries) {
        // The end is the furthest byte any entry reaches, not the sum of sizes: entries at 8+4 and
        // 0+2 end at 12. The 64-bit sum cannot overflow.
        end = std::max<uint64_t>(end, uint64_t{entry.offset} + entry.size);
    }
    return end;
}

}  // namespace

Simulator::Simulator(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void Simulator::Connect(SessionId id) {
    // Connecting an id that is already in use replaces its session with a fresh, unopened one.
    sessions_[id] = Session{};
}

void Simulator::Disconnect(SessionId id) {
    sessions_.erase(id);
}

std::string& Simulator::Output(SessionId id) {
    // Unknown ids share this string. It is cleared on each such call, so anything appended to it
    // is lost.
    static std::string nothing;
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) {
        nothing.clear();
        return nothing;
    }
    return it->second.output;
}

bool Simulator::Receive(SessionId id, const uint8_t* data, std::size_t size) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) {
        return false;
    }
    Session& session = it->second;
    session.input.insert(session.input.end(), data, data + size);
    // Whole packets are taken from the front; what is left moves once.
    std::size_t at = 0;
    bool framed = true;
    // Each pass needs the four size bytes; the size counts the whole packet, header included.
    while (session.input.size() - at >= 4) {
        const uint32_t packet_size = LittleU32(session.input.data() + at);
        // Packets handled before this point stand; returning false tells the server to drop the
        // connection.
        if (packet_size < kCallHeader || packet_size > kMaxPacket) {
            framed = false;
            break;
        }
        // A partial packet stays in input until more bytes arrive.
        if (session.input.size() - at < packet_size) {
            break;
        }
        const auto begin = session.input.begin() + static_cast<std::ptrdiff_t>(at);
        const std::vector<uint8_t> packet(begin, begin + packet_size);
        at += packet_size;
        HandleCall(session, packet);
    }
    // Only the consumed front is removed, once per Receive, rather than once per packet.
    session.input.erase(session.input.begin(),
                        session.input.begin() + static_cast<std::ptrdiff_t>(at));
    return framed;
}

void Simulator::HandleCall(Session& session, const std::vector<uint8_t>& packet) {
    CallReader call(packet);
    // Stored so that SendException calls made deep in the handlers quote this call's send id.
    current_send_id_ = call.send_id();
    if (call.type() != call::kOpen && !session.opened) {
        SendException(session, current_send_id_, exception::kUnopened, 0);
        return;
    }
    bool whole = true;
    switch (call.type()) {
        case call::kOpen:
            whole = HandleOpenCall(session, call);
            break;
        case call::kMapClientEventToSimEvent:
        case call::kTransmitClientEvent:
            whole = HandleEventCall(session, call);
            break;
        case call::kSubscribeToSystemEvent:
        case call::kUnsubscribeFromSystemEvent:
        case call::kRequestSystemState:
        case call::kClearDataDefinition:
            whole = HandleStateCall(session, call);
            break;
        case call::kMapClientDataNameToId:
        case call::kCreateClientData:
        case call::kAddToClientDataDefinition:
        case call::kClearClientDataDefinition:
        case call::kRequestClientData:
            whole = HandleClientDataCall(session, call);
            break;
        default:
            SendException(session, current_send_id_, exception::kError, 0);
            return;
    }
    // Exceptions a handler already sent stay in output, ahead of this one.
    if (!whole) {
        SendException(session, current_send_id_, exception::kSizeMismatch, 0);
    }
}

bool Simulator::HandleOpenCall(Session& session, CallReader& call) {
    const auto name = call.Text(kName);
    const bool skipped = call.Skip(8);  // a zero word and the version tag
    const auto major = call.U32();
    const auto minor = call.U32();
    const auto build_major = call.U32();
    const auto build_minor = call.U32();
    // Because a failed read parks the cursor, build_minor being present means every earlier field
    // was read too.
    if (!name || !skipped || !build_minor) {
        return false;
    }
    // A protocol outside 2 to 6 gets a version mismatch. The session stays unopened, so later
    // calls get kUnopened.
    if (call.protocol() < kOldestProtocol || call.protocol() > kNewestProtocol) {
        SendException(session, current_send_id_, exception::kVersionMismatch, 0);
        return true;
    }
    session.opened = true;
    session.protocol = call.protocol();
    session.name = *name;
    RecordWriter open(session.protocol, record::kOpen);
    // The reply names the application and gives 1, 0, 0, 0, then echoes the client's four version
    // words, followed by two zero words.
    open.Text("velt-simulator", kName).U32(1).U32(0).U32(0).U32(0);
    open.U32(*major).U32(*minor).U32(*build_major).U32(*build_minor).U32(0).U32(0);
    session.output += open.Finish();
    return true;
}

bool Simulator::HandleEventCall(Session& session, CallReader& call) {
    if (call.type() == call::kMapClientEventToSimEvent) {
        const auto id = call.U32();
        const auto name = call.Text(kName);
        if (!name) {
            return false;
        }
        // name being present implies id was read. A repeated id keeps its first name and raises
        // kEventIdDuplicate, pointing at field 1.
        if (!session.mapped_events.emplace(*id, *name).second) {
            SendException(session, current_send_id_, exception::kEventIdDuplicate, 1);
        }
        return true;
    }
    call.U32();  // object id: always the user's aircraft here
    const auto id = call.U32();
    const auto data = call.U32();
    call.U32();  // group
    // This fifth word is read only to prove the packet long enough; its presence implies id and
    // data were read.
    if (!call.U32()) {
        return false;
    }
    const auto mapped = session.mapped_events.find(*id);
    // Past kMaxEvents, events are no longer recorded, but an unmapped id still draws its
    // exception. An unmapped event is recorded with an empty name.
    if (events_.size() < kMaxEvents) {
        events_.push_back(TransmittedEvent{
            session.name, *id, mapped != session.mapped_events.end() ? mapped->second : "", *data});
    }
    if (mapped == session.mapped_events.end()) {
        SendException(session, current_send_id_, exception::kUnrecognizedId, 2);
    }
    return true;
}

bool Simulator::HandleStateCall(Session& session, CallReader& call) {
    const auto id = call.U32();
    if (call.type() == call::kUnsubscribeFromSystemEvent) {
        // Unsubscribing an id that was never subscribed is not an error.
        session.subscriptions.erase(id.value_or(0));
        return id.has_value();
    }
    if (call.type() == call::kClearDataDefinition) {
        return id.has_value();  // no simulation-object data here
    }
    const auto name = call.Text(kName);
    if (!name) {
        return false;
    }
    // Subscribing an id again overwrites its event name.
    if (call.type() == call::kSubscribeToSystemEvent) {
        for (const char* known : kSystemEvents) {
            if (strcasecmp(known, name->c_str()) == 0) {
                session.subscriptions[*id] = known;
                return true;
            }
        }
        SendException(session, current_send_id_, exception::kNameUnrecognized, 2);
        return true;
    }
    // The state record carries the request id, a word, a float and a kPath-wide text. Only the
    // aircraft path and the running flag vary; both are set by control lines.
    RecordWriter state(session.protocol, record::kSystemState);
    if (strcasecmp(name->c_str(), "AircraftLoaded") == 0) {
        state.U32(*id).U32(0).F32(0).Text(aircraft_, kPath);
    } else if (strcasecmp(name->c_str(), "Sim") == 0) {
        state.U32(*id).U32(running_ ? 1 : 0).F32(0).Text("", kPath);
    } else if (strcasecmp(name->c_str(), "DialogMode") == 0) {
        state.U32(*id).U32(0).F32(0).Text("", kPath);
    } else {
        SendException(session, current_send_id_, exception::kNameUnrecognized, 2);
        return true;
    }
    session.output += state.Finish();
    return true;
}

bool Simulator::HandleClientDataCall(Session& session, CallReader& call) {
    switch (call.type()) {
        case call::kMapClientDataNameToId:
            return MapClientDataName(session, call);
        case call::kAddToClientDataDefinition:
            return AddToDefinition(session, call);
        case call::kRequestClientData:
            return RequestClientData(session, call);
        case call::kClearClientDataDefinition: {
            const auto id = call.U32();
            session.definitions.erase(id.value_or(0));
            return id.has_value();
        }
        default:
            break;
    }
    const auto id = call.U32();
    const auto size = call.U32();
    if (!call.U32()) {
        return false;
    }
    const auto name = session.client_data_names.find(*id);
    if (name == session.client_data_names.end()) {
        SendException(session, current_send_id_, exception::kUnrecognizedId, 1);
    } else if (*size == 0 || *size > kMaxAreaSize) {
        SendException(session, current_send_id_, exception::kInvalidDataSize, 2);
    } else {
        Area(name->second, *size);
    }
    return true;
}

bool Simulator::MapClientDataName(Session& session, CallReader& call) {
    const auto name = call.Text(kName);
    const auto id = call.U32();
    // id being present implies name was read.
    if (!id) {
        return false;
    }
    // The first mapping of an id stands. Mapping it again to the same name is silent; a different
    // name, or an empty one, gives kDuplicateId.
    const auto [it, added] = session.client_data_names.emplace(*id, *name);
    if (name->empty() || (!added && it->second != *name)) {
        SendException(session, current_send_id_, exception::kDuplicateId, 2);
    }
    return true;
}

bool Simulator::AddToDefinition(Session& session, CallReader& call) {
    const auto define_id = call.U32();
    const auto offset = call.U32();
    const auto size_or_type = call.U32();
    call.F32();  // epsilon: every change counts here
    if (!call.U32()) {
        return false;
    }
    // This creates an empty definition for an unseen id. A rejected first entry therefore leaves
    // an empty one, which RequestClientData reports as unrecognized.
    auto& entries = session.definitions[*define_id];
    const uint64_t size = EntrySize(*size_or_type);
    // With entries at 0+4 and 8+2, an automatic entry starts at 10.
    const uint64_t start = *offset == kOffsetAuto ? LayoutEnd(entries) : *offset;
    uint64_t total = size;
    for (const auto& entry : entries) {
        total += entry.size;
    }
    // Both the entry's end and the sum of all sizes are capped: start 65534 with size 4 ends at
    // 65538 and is rejected.
    if (size == 0 || start + size > kMaxAreaSize || total > kMaxAreaSize) {
        SendException(session, current_send_id_, exception::kInvalidDataSize, 3);
        return true;
    }
    // Both values are at most kMaxAreaSize here, so they fit in 32 bits.
    entries.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(size)});
    return true;
}

bool Simulator::RequestClientData(Session& session, CallReader& call) {
    const auto client_data_id = call.U32();
    const auto request_id = call.U32();
    const auto define_id = call.U32();
    const auto period = call.U32();
    const auto flags = call.U32();
    // The skip succeeding implies that all five words before it were read.
    if (!call.Skip(12)) {  // origin, interval and limit: not emulated
        return false;
    }
    const auto name = session.client_data_names.find(*client_data_id);
    const auto definition = session.definitions.find(*define_id);
    if (name == session.client_data_names.end()) {
        SendException(session, current_send_id_, exception::kUnrecognizedId, 1);
    } else if (definition == session.definitions.end() || definition->second.empty()) {
        SendException(session, current_send_id_, exception::kUnrecognizedId, 3);
    } else if (*period > kPeriodSecond) {
        SendException(session, current_send_id_, exception::kInvalidEnum, 4);
    } else if (*period == kPeriodNever) {
        // kPeriodNever cancels an existing request with this id and sends nothing.
        session.requests.erase(*request_id);
    } else {
        // The area is grown to cover the definition before anything is packed from it.
        Area(name->second, LayoutEnd(definition->second));
        auto& request = session.requests[*request_id] =
            ClientDataRequest{*client_data_id, *define_id,   *period,
                              *flags,          std::nullopt, now_() + std::chrono::seconds(1)};
        // A new request has had nothing yet: it gets the area at once.
        Deliver(session, *request_id, request);
        // A once request is delivered above and then forgotten, so SetArea never sees it.
        if (*period == kPeriodOnce) {
            session.requests.erase(*request_id);
        }
    }
    return true;
}

void Simulator::SendException(Session& session, uint32_t send_id, uint32_t code, uint32_t index) {
    RecordWriter record(session.protocol, record::kException);
    // The index names the offending field of the call.
    record.U32(code).U32(send_id).U32(index);
    session.output += record.Finish();
}

void Simulator::SendSystemEvent(const std::string& name) {
    // Each matching subscription id of each opened session gets its own record.
    for (auto& [id, session] : sessions_) {
        for (const auto& [event_id, subscribed] : session.subscriptions) {
            if (session.opened && subscribed == name) {
                RecordWriter event(session.protocol, record::kEvent);
                event.U32(kNoGroup).U32(event_id).U32(0);
                session.output += event.Finish();
            }
        }
    }
}

void Simulator::SayQuit() {
    for (auto& [id, session] : sessions_) {
        if (session.opened) {
            session.output += RecordWriter(session.protocol, record::kQuit).Finish();
        }
    }
}

void Simulator::SetAllAreas() {
    for (const auto& [name, bytes] : areas_) {
        SetArea(name);
    }
}

// A request matches through its own session's id-to-name mapping. On-set and visual-frame requests
// are delivered on every set; per-second ones only when due; changed-only filtering happens in
// Deliver.
void Simulator::SetArea(const std::string& name) {
    const auto now = now_();
    for (auto& [id, session] : sessions_) {
        for (auto& [request_id, request] : session.requests) {
            const auto area = session.client_data_names.find(request.client_data_id);
            if (area == session.client_data_names.end() || area->second != name) {
                continue;
            }
            if (request.period == kPeriodOnSet || request.period == kPeriodVisualFrame) {
                Deliver(session, request_id, request);
            } else if (request.period == kPeriodSecond && now >= request.next_due) {
                // The next due time counts from now, not from the old due time, so late sets do
                // not pile up deliveries.
                request.next_due = now + std::chrono::seconds(1);
                Deliver(session, request_id, request);
            }
        }
    }
}

void Simulator::Deliver(Session& session, uint32_t request_id, ClientDataRequest& request) {
    const auto name = session.client_data_names.find(request.client_data_id);
    const auto definition = session.definitions.find(request.define_id);
    // A mapping or definition cleared after the request was made sends nothing, but the request is
    // kept.
    if (name == session.client_data_names.end() || definition == session.definitions.end()) {
        return;
    }
    std::vector<uint8_t> bytes = DefinitionBytes(name->second, definition->second);
    const bool changed_only = (request.flags & kFlagChanged) != 0;
    if (changed_only && request.last_sent && *request.last_sent == bytes) {
        return;
    }
    RecordWriter data(session.protocol, record::kClientData);
    // After the request id come a zero word, the define id, the flags, two words of 1 and the
    // entry count, then the packed bytes.
    data.U32(request_id).U32(0).U32(request.define_id).U32(request.flags).U32(1).U32(1);
    data.U32(static_cast<uint32_t>(definition->second.size())).Bytes(bytes);
    session.output += data.Finish();
    // Kept even without the changed flag, so turning on changed-only later compares against real
    // data.
    request.last_sent = std::move(bytes);
}

std::vector<uint8_t>& Simulator::Area(const std::string& name, std::size_t at_least) {
    auto& area = areas_[name];
    // Creates an empty area on first use and only ever grows it, filling new bytes with zero.
    if (area.size() < at_least) {
        area.resize(at_least, 0);
    }
    return area;
}

std::vector<uint8_t> Simulator::DefinitionBytes(const std::string& area,
                                                const std::vector<DefinitionEntry>& entries) {
    // Growing the area to the layout end keeps every copy below in range. Entries 4+4 and 0+2 pack
    // six bytes, taken from 4 to 7 and then 0 to 1, in definition order.
    const auto& bytes = Area(area, LayoutEnd(entries));
    std::vector<uint8_t> packed;
    for (const auto& entry : entries) {
        packed.insert(packed.end(), bytes.begin() + entry.offset,
                      bytes.begin() + entry.offset + entry.size);
    }
    return packed;
}

}  // namespace velt::simulator
