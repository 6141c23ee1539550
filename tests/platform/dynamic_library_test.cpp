#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_support/temp_dir.h"

namespace velt::platform {
namespace {

const std::string kSample = VELT_SAMPLE_LIBRARY;

using AddFunction = int32_t (*)(int32_t, int32_t);
using OnUnloadFunction = void (*)(void (*)(void*), void*);

TEST(DynamicLibraryTest, LoadsByPathAndCallsAnExport) {
    std::string error;
    const auto library = DynamicLibrary::Load(kSample, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(library->path(), kSample);

    const auto add = reinterpret_cast<AddFunction>(library->Symbol("velt_sample_add", &error));
    ASSERT_NE(add, nullptr) << error;
    EXPECT_EQ(add(40, 2), 42);
}

TEST(DynamicLibraryTest, LoadsByNameThroughTheLoaderSearch) {
    std::string error;
    const auto library = DynamicLibrary::Load("libm.so.6", &error);
    ASSERT_NE(library, nullptr) << error;
    const auto cosine = reinterpret_cast<double (*)(double)>(library->Symbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(DynamicLibraryTest, SymbolThatIsNotExportedGivesNullAndNamesIt) {
    const auto library = DynamicLibrary::Load(kSample, nullptr);
    ASSERT_NE(library, nullptr);
    // Not there at all, and there but hidden: a module exports only its interface.
    for (const char* name : {"velt_sample_no_such_function", "velt_sample_hidden_add"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_EQ(library->Symbol(name, &error), nullptr);
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(library->Symbol(name), nullptr);  // no error wanted: still null, no crash
    }
    // A failed lookup leaves later ones working.
    EXPECT_NE(library->Symbol("velt_sample_add"), nullptr);
}

TEST(DynamicLibraryTest, LoadFailuresGiveNullAndTheLoadersText) {
    test::TempDir dir;
    const std::string text_file = (dir.path() / "NotALibrary.so").string();
    test::WriteFile(text_file, "[Configuration]\nmodule=x\n");
    const std::string missing = (dir.path() / "Missing.so").string();

    struct Case {
        std::string what;
        std::string path;
        std::string error_contains;
    };
    const Case cases[] = {
        {"missing file", missing, "Missing.so"},
        {"text file", text_file, "NotALibrary.so"},
        {"folder", dir.path().string(), dir.path().string()},
        {"unknown bare name", "libvelt-no-such-library.so", "libvelt-no-such-library.so"},
        {"empty name", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(DynamicLibrary::Load(c.path, &error), nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.error_contains), std::string::npos) << error;
        EXPECT_EQ(DynamicLibrary::Load(c.path, nullptr), nullptr);
    }
}

void CountUnload(void* context) {
    ++*static_cast<int*>(context);
}

// dlclose must really unload: the module's static destructors run and the
// loader no longer knows it. Two handles share one load.
TEST(DynamicLibraryTest, FreeingTheLastHandleUnloadsTheLibrary) {
    // Asking loads nothing.
    ASSERT_FALSE(IsLibraryLoaded(kSample));
    int unloads = 0;
    auto first = DynamicLibrary::Load(kSample, nullptr);
    auto second = DynamicLibrary::Load(kSample, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto on_unload =
        reinterpret_cast<OnUnloadFunction>(first->Symbol("velt_sample_on_unload"));
    ASSERT_NE(on_unload, nullptr);
    on_unload(&CountUnload, &unloads);
    EXPECT_TRUE(IsLibraryLoaded(kSample));

    first.reset();
    EXPECT_TRUE(IsLibraryLoaded(kSample));
    EXPECT_EQ(unloads, 0);

    second.reset();
    EXPECT_FALSE(IsLibraryLoaded(kSample));
    EXPECT_EQ(unloads, 1);

    // And it loads afresh afterwards.
    const auto again = DynamicLibrary::Load(kSample, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(IsLibraryLoaded(kSample));
}

}  // namespace
}  // namespace velt::platform
