/*
 * Implements the export bridges: each one calls the matching CPackageApp method inside a try block
 * and turns any exception into a fixed answer. GetModuleName answers kNoSuchName, Initialize and
 * Uninitialize answer kExportFailed, and a failing ProcessInput returns with nothing done.
 */
#include "modsdk/module_exports.h"

namespace velt::modsdk {

// Returns a constant and never looks at the application object.
int32_t ExportGetModuleUsage() noexcept {
    return velt::module::kHardwareKindCdu;
}

// Gives the same answer on an exception as the app gives for an unknown index, so the caller sees
// one kind of failure.
int32_t ExportGetModuleName(const CPackageApp& app, int32_t index, char* buffer) noexcept {
    try {
        return app.GetModuleName(index, buffer);
    } catch (...) {
        return velt::module::kNoSuchName;
    }
}

int32_t ExportInitialize(CPackageApp& app, int32_t usage, int32_t device_id) noexcept {
    try {
        return app.Initialize(usage, device_id);
    } catch (...) {
        return kExportFailed;
    }
}

// There is no result through which a failure could be reported, so the exception is swallowed.
void ExportProcessInput(CPackageApp& app, int32_t device_id, int32_t switch_number,
                        int32_t direction) noexcept {
    try {
        app.ProcessInput(device_id, switch_number, direction);
    } catch (...) {
        // The board's reporting thread must go on.
    }
}

int32_t ExportUninitialize(CPackageApp& app, int32_t device_id) noexcept {
    try {
        return app.Uninitialize(device_id);
    } catch (...) {
        return kExportFailed;
    }
}

}  // namespace velt::modsdk
