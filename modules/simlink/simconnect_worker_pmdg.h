#pragma once

#include <cstdint>
#include <map>

#include "common/log_writer.h"
#include "simconnect/simconnect.h"
#include "simlink/aircraft_tables.h"

// The switch mapper of a PMDG aircraft: per side, which PMDG event each CDU
// key raises and the client event id registered for it. Made when the
// connection opens (mapping its client events at once) and deleted before
// it closes; each aircraft derives one that fills the tables.
class CSimConnectWorkerPMDG : public CPackageLogger {
public:
    // `handle_address` is the application's connection handle field, read
    // afresh on every use; its owner keeps it valid for the mapper's life.
    CSimConnectWorkerPMDG(SimConnectHandle* handle_address, int32_t press_value,
                          int32_t release_value);
    virtual ~CSimConnectWorkerPMDG();
    CSimConnectWorkerPMDG(const CSimConnectWorkerPMDG&) = delete;
    CSimConnectWorkerPMDG& operator=(const CSimConnectWorkerPMDG&) = delete;

    virtual void AddSwitchMappings() = 0;

    // Fills one row of the tables and maps its client events; the result
    // of the last mapping made. A centre event of -1: no centre side.
    SimConnectResult AddSwitch(int32_t switch_number, int32_t left_client_id, int32_t left_event,
                               int32_t right_client_id, int32_t right_event,
                               int32_t centre_client_id, int32_t centre_event);

    // One switch change on a panel of that side; a switch without a row
    // sends client event 0.
    SimConnectResult SendSwitchToSimConnectL(int32_t switch_number, int32_t direction);
    SimConnectResult SendSwitchToSimConnectR(int32_t switch_number, int32_t direction);
    SimConnectResult SendSwitchToSimConnectC(int32_t switch_number, int32_t direction);
    // 6 without a connection, else the transmit's result.
    SimConnectResult SendSwitchToSimConnect(int32_t client_event_id, int32_t direction);

    static constexpr int32_t kPressValue = 0x20000000;    // left button single click
    static constexpr int32_t kReleaseValue = 0x00020000;  // left button release
    static constexpr SimConnectResult kNotConnected = 6;

protected:
    void AddRows(const char* source, const std::vector<velt::simlink::SwitchMappingRow>& rows);

private:
    // One side's two tables.
    struct Side {
        std::map<int32_t, int32_t> switches;  // switch number -> PMDG event number
        std::map<int32_t, int32_t> events;    // PMDG event number -> client event id
        int32_t ClientEventOf(int32_t switch_number) const;
    };

    SimConnectResult MapSide(const char* tag, int32_t client_id, int32_t event);
    SimConnectResult SendSide(const Side& side, const char* name, int32_t switch_number,
                              int32_t direction);

    SimConnectHandle* const handle_address_;
    Side left_;
    Side right_;
    Side centre_;
    const int32_t press_value_;
    const int32_t release_value_;
};
