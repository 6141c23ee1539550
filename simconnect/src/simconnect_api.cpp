// Placeholder so that the modules can link while the transport is written:
// every call fails as if no simulator were reachable.
#include "simconnect/simconnect.h"

SimConnectResult SimConnect_Open(SimConnectHandle* handle, const char*, void*, uint32_t, void*,
                                 uint32_t) {
    if (handle != nullptr) {
        *handle = nullptr;
    }
    return kSimConnectFailed;
}
SimConnectResult SimConnect_Close(SimConnectHandle) { return kSimConnectOk; }
SimConnectResult SimConnect_CallDispatch(SimConnectHandle, SimConnectDispatchProc, void*) {
    return kSimConnectBrokenConnection;
}
SimConnectResult SimConnect_GetLastSentPacketID(SimConnectHandle, uint32_t*) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_MapClientEventToSimEvent(SimConnectHandle, uint32_t, const char*) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_TransmitClientEvent(SimConnectHandle, uint32_t, uint32_t, uint32_t,
                                                uint32_t, uint32_t) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_SubscribeToSystemEvent(SimConnectHandle, uint32_t, const char*) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_UnsubscribeFromSystemEvent(SimConnectHandle, uint32_t) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_RequestSystemState(SimConnectHandle, uint32_t, const char*) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_MapClientDataNameToID(SimConnectHandle, const char*, uint32_t) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_AddToClientDataDefinition(SimConnectHandle, uint32_t, uint32_t,
                                                      uint32_t, float, uint32_t) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_ClearClientDataDefinition(SimConnectHandle, uint32_t) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_ClearDataDefinition(SimConnectHandle, uint32_t) {
    return kSimConnectFailed;
}
SimConnectResult SimConnect_RequestClientData(SimConnectHandle, uint32_t, uint32_t, uint32_t,
                                              uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return kSimConnectFailed;
}
