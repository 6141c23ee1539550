#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/named_objects.h"

namespace velt::platform {
class Dispatcher;
}
class CExternalModule;

// Where switches go while the configuration dialog is open. Called on board
// threads.
class SwitchSink {
public:
    virtual ~SwitchSink() = default;
    virtual void OnSwitch(const std::string& board_key, int32_t number, int32_t direction) = 0;
};

// Board threads call into the module and hand switches to the configuration
// dialog while the window thread loads, unloads and replaces both. Board
// threads pass the gate without waiting; the window thread changes the
// targets and then waits until no call that may use the old ones is left,
// running sent messages meanwhile (a module's call may be blocked sending to
// the window thread).
class ModuleCallGate {
public:
    struct Targets {
        CExternalModule* module = nullptr;
        SwitchSink* dialog = nullptr;
    };

    // Board thread: runs `call` with the current targets. The call leaves
    // the gate however it ends, a throw included: a call left counted would
    // make the window thread's next change wait for ever.
    template <typename Call>
    void Pass(Call&& call) {
        const Passage passage(*this);
        call(passage.targets);
    }

    // Window thread: new targets take effect at once; returns when no call
    // that saw the old ones is running. `dispatcher` is the window thread's,
    // or null where nothing can send to this thread.
    void SetModule(CExternalModule* module, velt::platform::Dispatcher* dispatcher);
    void SetDialog(SwitchSink* dialog, velt::platform::Dispatcher* dispatcher);

    Targets Current() const;

private:
    // One call through the gate: entered when made, left when destroyed.
    struct Passage {
        explicit Passage(ModuleCallGate& gate_to_pass)
            : gate(gate_to_pass), targets(gate.Enter()) {}
        ~Passage() { gate.Leave(); }
        Passage(const Passage&) = delete;
        Passage& operator=(const Passage&) = delete;

        ModuleCallGate& gate;
        const Targets targets;
    };

    Targets Enter();
    void Leave();
    void WaitForCallsToLeave(velt::platform::Dispatcher* dispatcher);

    mutable std::mutex targets_lock_;  // guards targets_, calls_in_flight_ and window_waits_
    Targets targets_;
    int calls_in_flight_ = 0;
    bool window_waits_ = false;
    velt::platform::Event calls_left_{velt::platform::EventReset::kManual};
};
