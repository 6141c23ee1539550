#pragma once

#include <initializer_list>

#include "platform/named_objects.h"

namespace velt::modsdk {

// Waits like platform::WaitForAny (the index of the first signalled object,
// kWaitTimeout or kWaitFailed); on a thread that runs a dispatcher (the
// controller's window thread), work sent to that thread keeps running
// meanwhile, so a thread that waits for us inside a SendMessage to this
// thread can finish. With no objects it sleeps for the timeout.
int WaitPumpingSent(std::initializer_list<platform::Waitable*> objects, int timeout_ms);

}  // namespace velt::modsdk
