// A module library for the configuration dialog's module list, built in
// variants: its usage, names and whether it exports ModuleConfiguration
// come from compile definitions. ModuleConfiguration appends its parent
// pointer's presence to $VELT_LISTED_MODULE_CONFIGURED.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/module_interface.h"

namespace {
const char* const kNames[] = {LISTED_MODULE_NAMES};
}

extern "C" {

int32_t GetModuleUsage(void) {
    return LISTED_MODULE_USAGE;
}

int32_t GetModuleName(int32_t index, char* buffer) {
    if (index < 0 || static_cast<std::size_t>(index) >= sizeof kNames / sizeof kNames[0]) {
        return 1;
    }
    std::strcpy(buffer, kNames[index]);
    return 0;
}

int32_t Initialize(int32_t, int32_t) {
    return 0;
}
void ProcessInput(int32_t, int32_t, int32_t) {}
int32_t Uninitialize(int32_t) {
    return 0;
}

#ifdef LISTED_MODULE_CONFIGURATION
int32_t ModuleConfiguration(void* parent_window) {
    if (const char* path = std::getenv("VELT_LISTED_MODULE_CONFIGURED"); path != nullptr) {
        if (FILE* file = std::fopen(path, "a"); file != nullptr) {
            std::fprintf(file, "%s\n", parent_window != nullptr ? "parent" : "no parent");
            std::fclose(file);
        }
    }
    return 0;
}
#endif

}  // extern "C"
