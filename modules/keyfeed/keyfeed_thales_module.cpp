// The module library: its application object (made when the library is
// loaded, destroyed with every worker still in service when it is freed)
// and its five exports.
#include "keyfeed/keyfeed_apps.h"
#include "modsdk/module_exports.h"

namespace {
CKeyfeedThalesApp theApp;
}  // namespace

VELT_DEFINE_MODULE_EXPORTS(theApp);
