/*
 * Declares one noexcept bridge for each module export, and a macro that defines the five C-linkage
 * entry points a module library must have. Each entry point passes the application object named in
 * the macro to its bridge. The bridges in module_exports.cpp call that object's methods, so an
 * exception from module code is never seen by the controller. Only GetModuleUsage ignores the
 * application object.
 */
#pragma once

// The five required exports of a module library, answered by its
// application object:
//
//     CMyModuleApp theApp;
//     VELT_DEFINE_MODULE_EXPORTS(theApp);
//
// No exception leaves an export: a failing Initialize or Uninitialize
// answers -1, a failing ProcessInput is dropped.

#include <cstdint>

#include "common/module_interface.h"
#include "modsdk/package_app.h"

namespace velt::modsdk {

// Takes no application object, so every module built with this header reports the same hardware
// kind.
int32_t ExportGetModuleUsage() noexcept;
int32_t ExportGetModuleName(const CPackageApp& app, int32_t index, char* buffer) noexcept;
int32_t ExportInitialize(CPackageApp& app, int32_t usage, int32_t device_id) noexcept;
void ExportProcessInput(CPackageApp& app, int32_t device_id, int32_t switch_number,
                        int32_t direction) noexcept;
int32_t ExportUninitialize(CPackageApp& app, int32_t device_id) noexcept;

// Answer of an export whose call failed with an exception.
inline constexpr int32_t kExportFailed = -1;

}  // namespace velt::modsdk

// Use it once, at namespace scope, in one source file of the library: the entry points have
// unmangled C names, so a second use in the same library defines them twice. `app` is pasted into
// each body, so it must name an object that lives as long as the library. The closing
// static_assert(true) takes the caller's semicolon, so the macro can end with one at namespace
// scope.
#define VELT_DEFINE_MODULE_EXPORTS(app)                                                         \
    extern "C" int32_t GetModuleUsage(void) {                                                   \
        return ::velt::modsdk::ExportGetModuleUsage();                                          \
    }                                                                                           \
    extern "C" int32_t GetModuleName(int32_t index, char* buffer) {                             \
        return ::velt::modsdk::ExportGetModuleName((app), index, buffer);                       \
    }                                                                                           \
    extern "C" int32_t Initialize(int32_t usage, int32_t device_id) {                           \
        return ::velt::modsdk::ExportInitialize((app), usage, device_id);                       \
    }                                                                                           \
    extern "C" void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction) { \
        ::velt::modsdk::ExportProcessInput((app), device_id, switch_number, direction);         \
    }                                                                                           \
    extern "C" int32_t Uninitialize(int32_t device_id) {                                        \
        return ::velt::modsdk::ExportUninitialize((app), device_id);                            \
    }                                                                                           \
    static_assert(true, "the macro is used with a semicolon")
