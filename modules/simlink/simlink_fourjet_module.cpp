// The module library: its application object and its five exports.
#include "modsdk/module_exports.h"
#include "simlink/aircraft_apps.h"

namespace {
CSimlinkFourjetApp theApp;
}  // namespace

VELT_DEFINE_MODULE_EXPORTS(theApp);
