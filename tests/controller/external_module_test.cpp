#include <gtest/gtest.h>

#include <string>

#include "core/external_module.h"
#include "core/module_list.h"
#include "test_support/temp_dir.h"

namespace {

const std::string kModuleDir = VELT_TEST_MODULE_DIR;

// A library that does not open and one that lacks an export end with
// different results, and the text for the log names the file or the export.
TEST(ExternalModuleTest, LoadTellsAMissingOrBadFileFromAMissingExport) {
    velt::test::TempDir dir("velt-external-module");
    const std::string not_a_library = (dir.path() / "Text.so").string();
    velt::test::WriteFile(not_a_library, "not a library\n");
    const std::string gone = (dir.path() / "Gone.so").string();
    const std::string no_uninitialize = kModuleDir + "/RecordingModuleNoUninitialize.so";
    struct Case {
        const char* what;
        std::string path;
        int32_t result;
        std::string error_names;  // a part of LoadError()
        std::string missing_export;
    };
    const Case cases[] = {
        {"in order", kModuleDir + "/RecordingModule.so", CExternalModule::kLoaded, "", ""},
        {"no path", "", CExternalModule::kEmptyPath, "no module path", ""},
        {"no such file", gone, CExternalModule::kNotLoadable, gone, ""},
        {"not a library", not_a_library, CExternalModule::kNotLoadable, not_a_library, ""},
        {"a bare name in no module folder", "Nowhere.so", CExternalModule::kNotLoadable,
         "Nowhere.so", ""},
        {"an export missing", no_uninitialize, CExternalModule::kExportMissing,
         no_uninitialize + " does not export Uninitialize", "Uninitialize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CExternalModule module(c.path);
        EXPECT_EQ(module.Load(), c.result);
        EXPECT_EQ(module.IsLoaded(), c.result == CExternalModule::kLoaded);
        EXPECT_NE(module.LoadError().find(c.error_names), std::string::npos) << module.LoadError();
        EXPECT_EQ(module.MissingExport(), c.missing_export);
    }
}

// The configuration dialog's listing reports the export by name, with the
// library's own result.
TEST(ExternalModuleTest, DescribingALibraryWithoutAnExportNamesIt) {
    ModuleInfo info;
    std::string error;
    EXPECT_EQ(DescribeModuleFile(kModuleDir + "/RecordingModuleNoUninitialize.so", &info, &error),
              CExternalModule::kExportMissing);
    EXPECT_EQ(error, "it does not export Uninitialize");
}

}  // namespace
