/*
 * Keeps three per-side tables (left, right, centre) that link a switch number to an event number
 * and that event number to a client event id. AddRows and AddSwitch fill these tables and register
 * each client id with SimConnect under the name built from its event number. Sending a switch
 * looks up that side's client id and transmits it with the press or release parameter chosen by
 * direction. The handle is read through the stored pointer on every call, so mapping and sending
 * always use the connection's current value.
 */
#include "simlink/simconnect_worker_pmdg.h"

#include <string>

namespace {

// The sim event name is "#" followed by the decimal number; for example, event 70000 gives
// "#70000".
std::string EventName(int32_t event) {
    return "#" + std::to_string(event);
}

}  // namespace

// Stores the handle's address rather than its value, plus the two transmit parameters; all three
// side tables start empty.
CSimConnectWorkerPMDG::CSimConnectWorkerPMDG(SimConnectHandle* handle_address, int32_t press_value,
                                             int32_t release_value)
    : CPackageLogger("VELT-CDU", "SimConnectWorkerPMDG.log"),
      handle_address_(handle_address),
      press_value_(press_value),
      release_value_(release_value) {}

CSimConnectWorkerPMDG::~CSimConnectWorkerPMDG() = default;

int32_t CSimConnectWorkerPMDG::Side::ClientEventOf(int32_t switch_number) const {
    // A switch without a row reads event 0, and event 0 client id 0.
    const auto event = switches.find(switch_number);
    const auto client = events.find(event == switches.end() ? 0 : event->second);
    return client == events.end() ? 0 : client->second;
}

void CSimConnectWorkerPMDG::AddRows(const char* source,
                                    const std::vector<velt::simlink::SwitchMappingRow>& rows) {
    WriteLog(0, source, "Adding mappings");
    // Rows are applied in order, so a later row with the same switch number overwrites the earlier
    // entries. AddSwitch's result is dropped, so every row is attempted.
    for (const auto& row : rows) {
        AddSwitch(row.switch_number, row.left_client_id, row.left_event, row.right_client_id,
                  row.right_event, row.centre_client_id, row.centre_event);
    }
}

SimConnectResult CSimConnectWorkerPMDG::AddSwitch(int32_t switch_number, int32_t left_client_id,
                                                  int32_t left_event, int32_t right_client_id,
                                                  int32_t right_event, int32_t centre_client_id,
                                                  int32_t centre_event) {
    static constexpr const char* kSource = "CSimConnectWorkerPMDG::AddSwitch";
    // kNoSide in centre_event marks a two-sided row; the centre client id is then neither stored
    // nor mapped.
    const bool has_centre = centre_event != velt::simlink::kNoSide;
    WriteLog(0, kSource, "Adding Mapping (L): %d, %d, #%d\n", switch_number, left_client_id,
             left_event);
    WriteLog(0, kSource, "Adding Mapping (R): %d, %d, #%d\n", switch_number, right_client_id,
             right_event);
    if (has_centre) {
        WriteLog(0, kSource, "Adding Mapping (C): %d, %d, #%d\n", switch_number, centre_client_id,
                 centre_event);
    }
    // The tables are filled before any mapping, so a row whose mapping fails can still be looked
    // up when sending. Two switches sharing one event share its events entry, and the later client
    // id wins.
    left_.switches[switch_number] = left_event;
    left_.events[left_event] = left_client_id;
    right_.switches[switch_number] = right_event;
    right_.events[right_event] = right_client_id;
    if (has_centre) {
        centre_.switches[switch_number] = centre_event;
        centre_.events[centre_event] = centre_client_id;
    }
    // A failed mapping leaves the row's later sides unmapped.
    SimConnectResult result = MapSide("L", left_client_id, left_event);
    if (result < 0) return result;
    result = MapSide("R", right_client_id, right_event);
    // For a two-sided row the right side's result is the one returned.
    if (result < 0 || !has_centre) return result;
    return MapSide("C", centre_client_id, centre_event);
}

SimConnectResult CSimConnectWorkerPMDG::MapSide(const char* tag, int32_t client_id, int32_t event) {
    const std::string name = EventName(event);
    const SimConnectResult result = SimConnect_MapClientEventToSimEvent(
        *handle_address_, static_cast<uint32_t>(client_id), name.c_str());
    // Logged under AddSwitch's source name, since MapSide is called only from there; the result is
    // printed in hex.
    WriteLog(0, "CSimConnectWorkerPMDG::AddSwitch", "Mapped (%s) %d to %s --> %.08x\n", tag,
             client_id, name.c_str(), static_cast<unsigned>(result));
    return result;
}

SimConnectResult CSimConnectWorkerPMDG::SendSwitchToSimConnectL(int32_t switch_number,
                                                                int32_t direction) {
    return SendSide(left_, "Left", switch_number, direction);
}

SimConnectResult CSimConnectWorkerPMDG::SendSwitchToSimConnectR(int32_t switch_number,
                                                                int32_t direction) {
    return SendSide(right_, "Right", switch_number, direction);
}

SimConnectResult CSimConnectWorkerPMDG::SendSwitchToSimConnectC(int32_t switch_number,
                                                                int32_t direction) {
    return SendSide(centre_, "Center", switch_number, direction);
}

SimConnectResult CSimConnectWorkerPMDG::SendSide(const Side& side, const char* name,
                                                 int32_t switch_number, int32_t direction) {
    WriteLog(0, "CSimConnectWorkerPMDG::SendSwitchToSimConnect",
             "Sending switch %d(%d) to SimConnect for CDU %s\n", switch_number, direction, name);
    // Resolves the switch to a client id through this side's two tables, then takes the same
    // transmit path as direct callers.
    return SendSwitchToSimConnect(side.ClientEventOf(switch_number), direction);
}

SimConnectResult CSimConnectWorkerPMDG::SendSwitchToSimConnect(int32_t client_event_id,
                                                               int32_t direction) {
    static constexpr const char* kSource = "CSimConnectWorkerPMDG::SendSwitchToSimConnect";
    // Read once so that the null check and the transmit see the same handle.
    const SimConnectHandle handle = *handle_address_;
    if (handle == nullptr) return kNotConnected;
    // Only direction 1 selects the press value; any other direction, including 0 or -1, sends the
    // release value.
    const int32_t parameter = direction == 1 ? press_value_ : release_value_;
    WriteLog(0, kSource, "Sending event %d - %.08X (%d) to SimConnect\n", client_event_id,
             static_cast<unsigned>(parameter), direction);
    // The event targets the user object, and the flag makes SimConnect read the group argument as
    // a priority (the highest one).
    const SimConnectResult result = SimConnect_TransmitClientEvent(
        handle, kSimConnectObjectIdUser, static_cast<uint32_t>(client_event_id),
        static_cast<uint32_t>(parameter), kSimConnectGroupPriorityHighest,
        kSimConnectEventFlagGroupIdIsPriority);
    WriteLog(0, kSource, "SimConnect returned %.08X\n", static_cast<unsigned>(result));
    return result;
}
