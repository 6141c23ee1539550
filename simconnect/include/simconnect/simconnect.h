#pragma once

// libSimConnect: a SimConnect client that speaks the simulator's network
// protocol over TCP (IPv4 and IPv6), so that a module on a Linux computer
// reaches a simulator on another PC. Only the calls, records and values the
// Simlink modules use are offered.
//
// Results work like Windows HRESULTs: 0 is success, anything below 0 a
// failure. Every call may be made from any thread; the calls on one handle
// are serialised inside the library. SimConnect_CallDispatch never blocks:
// it hands every record received so far to the callback, on the caller's
// thread, and returns.
//
// Where the simulator is: SIMCONNECT_ADDRESS ("HOST:PORT", "[v6addr]:PORT"),
// else SimConnect.cfg ([SimConnect.N] for configuration index N, else
// [SimConnect]; keys Protocol = IPv4 | IPv6, Address, Port) in the settings
// folder ($XDG_CONFIG_HOME/Quillmark Limited/VELT-CDU), then in the working
// folder. With neither, SimConnect_Open fails.

#include <stdint.h>

#if defined(__GNUC__)
#define SIMCONNECT_EXPORT __attribute__((visibility("default")))
#else
#define SIMCONNECT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SimConnectResult;
// One open connection; null while none.
typedef struct SimConnectClient* SimConnectHandle;

// Every received record starts with this header. `size` is the whole
// record in bytes, header included; the library has checked it before the
// record reaches the dispatch callback, and it is also the callback's size.
typedef struct SimConnectRecv {
    uint32_t size;
    uint32_t version;  // protocol version of the sender
    uint32_t id;       // kSimConnectRecvId...
} SimConnectRecv;

// id kSimConnectRecvIdException: the simulator refused a call.
typedef struct SimConnectRecvException {
    SimConnectRecv header;
    uint32_t exception;  // kSimConnectException...
    uint32_t send_id;    // SimConnect_GetLastSentPacketID of the refused call
    uint32_t index;      // 1-based index of the refused argument, or 0xFFFFFFFF
} SimConnectRecvException;

// id kSimConnectRecvIdOpen: the answer to SimConnect_Open.
typedef struct SimConnectRecvOpen {
    SimConnectRecv header;
    char application_name[256];  // always ends with a 0 byte
    uint32_t application_version_major;
    uint32_t application_version_minor;
    uint32_t application_build_major;
    uint32_t application_build_minor;
    uint32_t simconnect_version_major;
    uint32_t simconnect_version_minor;
    uint32_t simconnect_build_major;
    uint32_t simconnect_build_minor;
    uint32_t reserved1;
    uint32_t reserved2;
} SimConnectRecvOpen;

// id kSimConnectRecvIdQuit: the simulator is closing. Header only.
typedef SimConnectRecv SimConnectRecvQuit;

// id kSimConnectRecvIdEvent: a subscribed system event or a client event.
typedef struct SimConnectRecvEvent {
    SimConnectRecv header;
    uint32_t group_id;  // 0xFFFFFFFF for a system event
    uint32_t event_id;  // the client's own event id
    uint32_t data;
} SimConnectRecvEvent;

// id kSimConnectRecvIdSystemState: the answer to SimConnect_RequestSystemState.
typedef struct SimConnectRecvSystemState {
    SimConnectRecv header;
    uint32_t request_id;
    uint32_t integer;
    float real;
    char text[260];  // always ends with a 0 byte
} SimConnectRecvSystemState;

// id kSimConnectRecvIdClientData: one delivery of a client data request.
// The data area starts at `data` and runs to the end of the record
// (header.size - offsetof(SimConnectRecvClientData, data) bytes); the
// library has checked that it holds the whole definition that was asked for.
typedef struct SimConnectRecvClientData {
    SimConnectRecv header;
    uint32_t request_id;
    uint32_t object_id;
    uint32_t define_id;
    uint32_t flags;
    uint32_t entry_number;
    uint32_t out_of;
    uint32_t define_count;
    uint32_t data;  // the first 4 bytes of the data area
} SimConnectRecvClientData;

// Called by SimConnect_CallDispatch once per received record. `message` is
// valid only during the call.
typedef void (*SimConnectDispatchProc)(const SimConnectRecv* message, uint32_t size, void* context);

// Connects and opens a session named `name`. window, user_message and
// event_handle are accepted for the familiar call shape and must be null/0;
// config_index picks [SimConnect.N] in SimConnect.cfg. Blocks for at most
// about 1.5 s (name resolution aside) and succeeds only once the simulator
// has answered the open; that answer is then the first record dispatched.
SIMCONNECT_EXPORT SimConnectResult SimConnect_Open(SimConnectHandle* handle, const char* name,
                                                   void* window, uint32_t user_message,
                                                   void* event_handle, uint32_t config_index);
// Closes the connection and frees the handle. Null is accepted.
SIMCONNECT_EXPORT SimConnectResult SimConnect_Close(SimConnectHandle handle);
// kSimConnectBrokenConnection once the connection is broken, closed by the
// simulator or dropped for a malformed record; 0 otherwise.
SIMCONNECT_EXPORT SimConnectResult SimConnect_CallDispatch(SimConnectHandle handle,
                                                           SimConnectDispatchProc dispatch,
                                                           void* context);
// The send id of the last call sent on this handle (see the exception record).
SIMCONNECT_EXPORT SimConnectResult SimConnect_GetLastSentPacketID(SimConnectHandle handle,
                                                                  uint32_t* send_id);

SIMCONNECT_EXPORT SimConnectResult SimConnect_MapClientEventToSimEvent(SimConnectHandle handle,
                                                                       uint32_t event_id,
                                                                       const char* event_name);
SIMCONNECT_EXPORT SimConnectResult SimConnect_TransmitClientEvent(SimConnectHandle handle,
                                                                  uint32_t object_id,
                                                                  uint32_t event_id, uint32_t data,
                                                                  uint32_t group_id,
                                                                  uint32_t flags);
SIMCONNECT_EXPORT SimConnectResult SimConnect_SubscribeToSystemEvent(SimConnectHandle handle,
                                                                     uint32_t event_id,
                                                                     const char* event_name);
SIMCONNECT_EXPORT SimConnectResult SimConnect_UnsubscribeFromSystemEvent(SimConnectHandle handle,
                                                                         uint32_t event_id);
SIMCONNECT_EXPORT SimConnectResult SimConnect_RequestSystemState(SimConnectHandle handle,
                                                                 uint32_t request_id,
                                                                 const char* state);
SIMCONNECT_EXPORT SimConnectResult SimConnect_MapClientDataNameToID(SimConnectHandle handle,
                                                                    const char* client_data_name,
                                                                    uint32_t client_data_id);
// size_or_type: a size in bytes, or a kSimConnectClientDataType... value;
// offset may be kSimConnectClientDataOffsetAuto.
SIMCONNECT_EXPORT SimConnectResult
SimConnect_AddToClientDataDefinition(SimConnectHandle handle, uint32_t define_id, uint32_t offset,
                                     uint32_t size_or_type, float epsilon, uint32_t datum_id);
SIMCONNECT_EXPORT SimConnectResult SimConnect_ClearClientDataDefinition(SimConnectHandle handle,
                                                                        uint32_t define_id);
// Clears a simulation-object data definition (a call of its own on the
// wire; a client data definition stays and ends with the connection).
SIMCONNECT_EXPORT SimConnectResult SimConnect_ClearDataDefinition(SimConnectHandle handle,
                                                                  uint32_t define_id);
SIMCONNECT_EXPORT SimConnectResult SimConnect_RequestClientData(
    SimConnectHandle handle, uint32_t client_data_id, uint32_t request_id, uint32_t define_id,
    uint32_t period, uint32_t flags, uint32_t origin, uint32_t interval, uint32_t limit);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// Results.
inline constexpr SimConnectResult kSimConnectOk = 0;
inline constexpr SimConnectResult kSimConnectFailed = static_cast<SimConnectResult>(0x80004005u);
inline constexpr SimConnectResult kSimConnectInvalidArgument =
    static_cast<SimConnectResult>(0x80070057u);
// The connection is gone (CallDispatch and every later call answer this).
inline constexpr SimConnectResult kSimConnectBrokenConnection =
    static_cast<SimConnectResult>(0xC000014Bu);

// Record ids.
inline constexpr uint32_t kSimConnectRecvIdNull = 0;
inline constexpr uint32_t kSimConnectRecvIdException = 1;
inline constexpr uint32_t kSimConnectRecvIdOpen = 2;
inline constexpr uint32_t kSimConnectRecvIdQuit = 3;
inline constexpr uint32_t kSimConnectRecvIdEvent = 4;
inline constexpr uint32_t kSimConnectRecvIdSystemState = 15;
inline constexpr uint32_t kSimConnectRecvIdClientData = 16;

// Exception codes a simulator sends (a selection).
inline constexpr uint32_t kSimConnectExceptionNone = 0;
inline constexpr uint32_t kSimConnectExceptionError = 1;
inline constexpr uint32_t kSimConnectExceptionSizeMismatch = 2;
inline constexpr uint32_t kSimConnectExceptionUnrecognizedId = 3;
inline constexpr uint32_t kSimConnectExceptionUnopened = 4;
inline constexpr uint32_t kSimConnectExceptionVersionMismatch = 5;
inline constexpr uint32_t kSimConnectExceptionNameUnrecognized = 7;
inline constexpr uint32_t kSimConnectExceptionEventIdDuplicate = 9;
inline constexpr uint32_t kSimConnectExceptionDuplicateId = 29;

// Arguments.
inline constexpr uint32_t kSimConnectUnused = 0xFFFFFFFFu;
inline constexpr uint32_t kSimConnectObjectIdUser = 0;
inline constexpr uint32_t kSimConnectGroupPriorityHighest = 1;
inline constexpr uint32_t kSimConnectEventFlagGroupIdIsPriority = 0x10;
inline constexpr uint32_t kSimConnectClientDataPeriodNever = 0;
inline constexpr uint32_t kSimConnectClientDataPeriodOnce = 1;
inline constexpr uint32_t kSimConnectClientDataPeriodVisualFrame = 2;
inline constexpr uint32_t kSimConnectClientDataPeriodOnSet = 3;
inline constexpr uint32_t kSimConnectClientDataPeriodSecond = 4;
inline constexpr uint32_t kSimConnectClientDataRequestFlagChanged = 1;
inline constexpr uint32_t kSimConnectClientDataRequestFlagTagged = 2;
inline constexpr uint32_t kSimConnectClientDataOffsetAuto = 0xFFFFFFFFu;
inline constexpr uint32_t kSimConnectClientDataTypeInt8 = static_cast<uint32_t>(-1);
inline constexpr uint32_t kSimConnectClientDataTypeInt16 = static_cast<uint32_t>(-2);
inline constexpr uint32_t kSimConnectClientDataTypeInt32 = static_cast<uint32_t>(-3);
inline constexpr uint32_t kSimConnectClientDataTypeInt64 = static_cast<uint32_t>(-4);
inline constexpr uint32_t kSimConnectClientDataTypeFloat32 = static_cast<uint32_t>(-5);
inline constexpr uint32_t kSimConnectClientDataTypeFloat64 = static_cast<uint32_t>(-6);

// A received record is never larger than this; a bigger size field breaks
// the connection.
inline constexpr uint32_t kSimConnectMaxRecordSize = 1024 * 1024;
#endif
