#include "modsdk/pumping_wait.h"

#include "platform/dispatcher.h"

namespace velt::modsdk {
namespace {

// Dispatcher::WaitPumpingSent keeps running the work sent to the calling
// thread's own dispatcher, whichever that is. A module has no dispatcher of
// its own to call it on, so it borrows one that never runs.
class IdleDispatcher final : public platform::Dispatcher {
public:
    ~IdleDispatcher() override { Shutdown(); }

protected:
    void Wake() override {}
};

}  // namespace

int WaitPumpingSent(std::initializer_list<platform::Waitable*> objects, int timeout_ms) {
    IdleDispatcher dispatcher;
    return dispatcher.WaitPumpingSent(objects, timeout_ms);
}

}  // namespace velt::modsdk
