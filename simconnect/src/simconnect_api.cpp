// The exported calls: argument checks, then the connection object. No
// exception leaves a call.
#include <exception>

#include "call_packets.h"
#include "client.h"
#include "simconnect/simconnect.h"

namespace sc = velt::simconnect;

namespace {

// Runs `body` for a live handle; failures of our own become a failed result.
template <typename Body>
SimConnectResult WithClient(SimConnectHandle handle, Body body) {
    // A null handle is refused before the body runs, so every body may use the handle directly.
    if (handle == nullptr) {
        return kSimConnectInvalidArgument;
    }
    // An exception derived from std::exception, thrown anywhere in the body including the send,
    // comes back as kSimConnectFailed.
    try {
        return body(*handle);
    } catch (const std::exception&) {
        return kSimConnectFailed;
    }
}

// Called only from inside WithClient bodies, where the handle has already been checked to be
// non-null.
SimConnectResult SendCall(SimConnectHandle handle, const sc::CallPacket& call) {
    return handle->Send(call);
}

}  // namespace

SimConnectResult SimConnect_Open(SimConnectHandle* handle, const char* name, void* window,
                                 uint32_t user_message, void* event_handle, uint32_t config_index) {
    if (handle == nullptr) {
        return kSimConnectInvalidArgument;
    }
    *handle = nullptr;
    // The caller's handle is already null here, so every refused argument leaves it null. A null
    // name is refused, as is any window, user message or event handle that is given.
    if (name == nullptr || window != nullptr || user_message != 0 || event_handle != nullptr) {
        return kSimConnectInvalidArgument;
    }
    try {
        // An exception escaping Open becomes kSimConnectFailed, with the handle still as Open left
        // it.
        return SimConnectClient::Open(name, config_index, handle);
    } catch (const std::exception&) {
        return kSimConnectFailed;
    }
}

SimConnectResult SimConnect_Close(SimConnectHandle handle) {
    // Deleting a null handle does nothing, so Close also reports kSimConnectOk for null. The
    // handle must not be used after this call.
    delete handle;
    return kSimConnectOk;
}

SimConnectResult SimConnect_CallDispatch(SimConnectHandle handle, SimConnectDispatchProc dispatch,
                                         void* context) {
    return WithClient(handle,
                      [&](SimConnectClient& client) { return client.Dispatch(dispatch, context); });
}

SimConnectResult SimConnect_GetLastSentPacketID(SimConnectHandle handle, uint32_t* send_id) {
    // Checked first, so a null send_id fails as an invalid argument whatever the handle.
    if (send_id == nullptr) {
        return kSimConnectInvalidArgument;
    }
    return WithClient(handle, [&](SimConnectClient& client) {
        *send_id = client.LastSendId();
        return kSimConnectOk;
    });
}

SimConnectResult SimConnect_MapClientEventToSimEvent(SimConnectHandle handle, uint32_t event_id,
                                                     const char* event_name) {
    return WithClient(handle, [&](SimConnectClient&) {
        // A null event name is sent as an empty text rather than refused, unlike the subscribe,
        // state and client data name calls.
        return SendCall(handle, sc::MapClientEventToSimEventCall(
                                    event_id, event_name != nullptr ? event_name : ""));
    });
}

SimConnectResult SimConnect_TransmitClientEvent(SimConnectHandle handle, uint32_t object_id,
                                                uint32_t event_id, uint32_t data, uint32_t group_id,
                                                uint32_t flags) {
    return WithClient(handle, [&](SimConnectClient&) {
        return SendCall(handle,
                        sc::TransmitClientEventCall(object_id, event_id, data, group_id, flags));
    });
}

SimConnectResult SimConnect_SubscribeToSystemEvent(SimConnectHandle handle, uint32_t event_id,
                                                   const char* event_name) {
    // A null text is refused before the handle is even looked at.
    if (event_name == nullptr) {
        return kSimConnectInvalidArgument;
    }
    return WithClient(handle, [&](SimConnectClient&) {
        return SendCall(handle, sc::SubscribeToSystemEventCall(event_id, event_name));
    });
}

SimConnectResult SimConnect_UnsubscribeFromSystemEvent(SimConnectHandle handle, uint32_t event_id) {
    return WithClient(handle, [&](SimConnectClient&) {
        return SendCall(handle, sc::UnsubscribeFromSystemEventCall(event_id));
    });
}

SimConnectResult SimConnect_RequestSystemState(SimConnectHandle handle, uint32_t request_id,
                                               const char* state) {
    if (state == nullptr) {
        return kSimConnectInvalidArgument;
    }
    return WithClient(handle, [&](SimConnectClient&) {
        return SendCall(handle, sc::RequestSystemStateCall(request_id, state));
    });
}

SimConnectResult SimConnect_MapClientDataNameToID(SimConnectHandle handle,
                                                  const char* client_data_name,
                                                  uint32_t client_data_id) {
    if (client_data_name == nullptr) {
        return kSimConnectInvalidArgument;
    }
    return WithClient(handle, [&](SimConnectClient&) {
        return SendCall(handle, sc::MapClientDataNameToIdCall(client_data_name, client_data_id));
    });
}

SimConnectResult SimConnect_AddToClientDataDefinition(SimConnectHandle handle, uint32_t define_id,
                                                      uint32_t offset, uint32_t size_or_type,
                                                      float epsilon, uint32_t datum_id) {
    return WithClient(handle, [&](SimConnectClient& client) {
        const SimConnectResult result = SendCall(
            handle,
            sc::AddToClientDataDefinitionCall(define_id, offset, size_or_type, epsilon, datum_id));
        // The local definition grows only after the call went out, so arriving client data is
        // checked only against entries the simulator was sent. Only size_or_type counts toward
        // that check; offset, epsilon and datum_id are not recorded.
        if (result == kSimConnectOk) {
            client.AddDefinition(define_id, size_or_type);
        }
        return result;
    });
}

SimConnectResult SimConnect_ClearClientDataDefinition(SimConnectHandle handle, uint32_t define_id) {
    return WithClient(handle, [&](SimConnectClient& client) {
        // The local size is forgotten before the call and whatever its result. From then on,
        // client data for this id is not size-checked until entries are added again.
        client.ClearDefinition(define_id);
        return SendCall(handle, sc::ClearClientDataDefinitionCall(define_id));
    });
}

SimConnectResult SimConnect_ClearDataDefinition(SimConnectHandle handle, uint32_t define_id) {
    // Plain data definitions are not tracked locally, so only the call is sent.
    return WithClient(handle, [&](SimConnectClient&) {
        return SendCall(handle, sc::ClearDataDefinitionCall(define_id));
    });
}

SimConnectResult SimConnect_RequestClientData(SimConnectHandle handle, uint32_t client_data_id,
                                              uint32_t request_id, uint32_t define_id,
                                              uint32_t period, uint32_t flags, uint32_t origin,
                                              uint32_t interval, uint32_t limit) {
    return WithClient(handle, [&](SimConnectClient&) {
        // Replies to this request are size-checked against define_id when the client holds a size
        // for it and the reply is not tagged.
        return SendCall(handle, sc::RequestClientDataCall(client_data_id, request_id, define_id,
                                                          period, flags, origin, interval, limit));
    });
}
