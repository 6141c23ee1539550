#include "core/module_call_gate.h"

#include "platform/dispatcher.h"

using velt::platform::Dispatcher;

ModuleCallGate::Targets ModuleCallGate::Enter() {
    std::lock_guard<std::mutex> guard(targets_lock_);
    ++calls_in_flight_;
    return targets_;
}

void ModuleCallGate::Leave() {
    std::lock_guard<std::mutex> guard(targets_lock_);
    // Every switch passes here: the event is only touched when the window
    // thread waits for it.
    if (--calls_in_flight_ == 0 && window_waits_) {
        calls_left_.Set();
    }
}

ModuleCallGate::Targets ModuleCallGate::Current() const {
    std::lock_guard<std::mutex> guard(targets_lock_);
    return targets_;
}

void ModuleCallGate::SetModule(CExternalModule* module, Dispatcher* dispatcher) {
    {
        std::lock_guard<std::mutex> guard(targets_lock_);
        targets_.module = module;
    }
    WaitForCallsToLeave(dispatcher);
}

void ModuleCallGate::SetDialog(SwitchSink* dialog, Dispatcher* dispatcher) {
    {
        std::lock_guard<std::mutex> guard(targets_lock_);
        targets_.dialog = dialog;
    }
    WaitForCallsToLeave(dispatcher);
}

void ModuleCallGate::WaitForCallsToLeave(Dispatcher* dispatcher) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(targets_lock_);
            if (calls_in_flight_ == 0) {
                window_waits_ = false;
                return;
            }
            calls_left_.Reset();
            window_waits_ = true;
        }
        // Calls that enter after the change see the new targets; waiting for
        // them too only costs the length of one call.
        if (dispatcher != nullptr) {
            dispatcher->WaitPumpingSent({&calls_left_}, velt::platform::kInfinite);
        } else {
            calls_left_.Wait(velt::platform::kInfinite);
        }
    }
}
