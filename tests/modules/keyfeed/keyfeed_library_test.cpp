// The six keystroke libraries as the controller loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "elf_exports.h"

namespace {

// One keystroke library: its file, its module name, and its usage names from index 1 on.
struct Library {
    const char* file;
    const char* name;
    std::vector<std::string> usages;
};

// The file paths come from macros the build defines.
const Library kLibraries[] = {
    {VELT_KEYFEED_THALES, "Project Magenta Airbus CDU (Thales)", {"Captain", "First Officer"}},
    {VELT_KEYFEED_THALES_FRONT, "Project Magenta Airbus CDU (Thales - No Window)", {"Top Window"}},
    {VELT_KEYFEED_AIRBUS, "Project Magenta Airbus CDU", {"Captain", "First Officer"}},
    {VELT_KEYFEED_AIRBUS_FRONT, "Project Magenta Airbus CDU (No Window)", {"Top Window"}},
    {VELT_KEYFEED_BOEING_FRONT, "Project Magenta Boeing CDU/FMC (No Window)", {"Top Window"}},
    {VELT_KEYFEED_A320, "AST Airbus MCDU", {"Captain"}},
};

TEST(KeyfeedLibraryTest, EachLibraryNamesItselfAndItsUsagesAndExportsOnlyTheInterface) {
    const std::set<std::string> interface = {"GetModuleName", "GetModuleUsage", "Initialize",
                                             "ProcessInput", "Uninitialize"};
    for (const Library& library : kLibraries) {
        SCOPED_TRACE(library.file);
        // The exports are read from the file itself, before loading, so any extra or missing
        // export fails the test.
        EXPECT_EQ(velt::test::ExportedNames(library.file), interface);
        // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here
        // rather than on a later call.
        void* handle = dlopen(library.file, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto usage = reinterpret_cast<int32_t (*)()>(dlsym(handle, "GetModuleUsage"));
        auto name = reinterpret_cast<int32_t (*)(int32_t, char*)>(dlsym(handle, "GetModuleName"));
        auto initialize =
            reinterpret_cast<int32_t (*)(int32_t, int32_t)>(dlsym(handle, "Initialize"));
        auto uninitialize = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(handle, "Uninitialize"));
        ASSERT_TRUE(usage && name && initialize && uninitialize);
        EXPECT_EQ(usage(), 12);
        // Prefilled so that a name left unwritten would show as "untouched".
        char buffer[256] = "untouched";
        ASSERT_EQ(name(0, buffer), 0);
        EXPECT_STREQ(buffer, library.name);
        const auto count = static_cast<int32_t>(library.usages.size());
        for (int32_t index = 1; index <= count; ++index) {
            ASSERT_EQ(name(index, buffer), 0);
            EXPECT_EQ(buffer, library.usages[static_cast<std::size_t>(index - 1)]);
        }
        std::string("untouched").copy(buffer, sizeof(buffer));
        // Index count + 1 is one past the last usage name.
        EXPECT_EQ(name(count + 1, buffer), 1);
        EXPECT_EQ(initialize(0, 0), 0);
        // A usage one past the last is refused.
        EXPECT_EQ(initialize(count + 1, 0x1234), 6);
        // A worker in service (no X server here: it finds nothing and
        // types nothing) is stopped when the library is freed.
        EXPECT_EQ(initialize(1, 0x1234), 0);
        // A device never initialised is refused with the same answer as the bad usage.
        EXPECT_EQ(uninitialize(0x4321), 6);
        // dlclose must succeed even with the worker from Initialize(1, 0x1234) still in service.
        EXPECT_EQ(dlclose(handle), 0);
    }
}

}  // namespace
