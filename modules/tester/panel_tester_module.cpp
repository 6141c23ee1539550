// The module library: its application object (made when the library is
// loaded; its destruction closes every test window still open) and its
// six exports.
#include "modsdk/module_exports.h"
#include "tester/panel_tester_app.h"

namespace {
CPanelTesterApp theApp;
}  // namespace

VELT_DEFINE_MODULE_EXPORTS(theApp);

extern "C" void ProcessBrightness(int32_t device_id, int32_t level) {
    try {
        theApp.ProcessBrightness(device_id, level);
    } catch (...) {
        // The board's brightness thread must go on.
    }
}
