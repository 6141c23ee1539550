// The module library: its application object (made when the library is
// loaded, destroyed - with every worker still in service - when it is
// freed) and its five exports.
#include "modsdk/module_exports.h"
#include "sdkbridge/sdkbridge_classic_app.h"

namespace {
CSdkbridgeClassicApp theApp;
}  // namespace

VELT_DEFINE_MODULE_EXPORTS(theApp);
