/*
 * Checks CPackageApp's name answers and the export wrappers in-process, without loading a library.
 * Long names are cut to the interface's buffer, and a null buffer gets no name. Exceptions thrown
 * by an application's calls are caught by ExportInitialize, ExportUninitialize and
 * ExportProcessInput.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/module_interface.h"
#include "modsdk/module_exports.h"
#include "modsdk/package_app.h"

namespace {

TEST(PackageAppNames, ALongNameIsCutToTheBufferOfTheInterface) {
    const std::string long_name(300, 'n');
    CPackageApp app(long_name, {"Captain"});
    char buffer[400];
    std::memset(buffer, 'x', sizeof buffer);

    ASSERT_EQ(app.GetModuleName(0, buffer), velt::module::kNameWritten);
    // A 300-character name leaves kNameBufferSize - 1 'n' characters plus the terminator. The 'x'
    // still at index kNameBufferSize shows nothing was written beyond that buffer.
    const std::size_t room = velt::module::kNameBufferSize;
    EXPECT_EQ(std::string(buffer), std::string(room - 1, 'n'));
    EXPECT_EQ(buffer[room], 'x') << "written past the 255 bytes the controller promises";
}

TEST(PackageAppNames, NoBufferIsNoName) {
    CPackageApp app("Module", {"Captain"});
    EXPECT_EQ(app.GetModuleName(0, nullptr), velt::module::kNoSuchName);
}

// An application whose every call fails with an exception.
class ThrowingApp : public CPackageApp {
public:
    ThrowingApp() : CPackageApp("Throwing", {"One"}) {}
    int32_t Initialize(int32_t, int32_t) override { throw std::runtime_error("initialize"); }
    int32_t Uninitialize(int32_t) override { throw std::runtime_error("uninitialize"); }
    void ProcessInput(int32_t, int32_t, int32_t) override { throw std::runtime_error("input"); }
};

TEST(ModuleExports, NoExceptionLeavesAnExport) {
    ThrowingApp app;
    // Each throwing call that returns a value answers kExportFailed instead of passing the
    // exception on.
    EXPECT_EQ(velt::modsdk::ExportInitialize(app, 1, 0x10), velt::modsdk::kExportFailed);
    EXPECT_EQ(velt::modsdk::ExportUninitialize(app, 0x10), velt::modsdk::kExportFailed);
    EXPECT_NO_THROW(velt::modsdk::ExportProcessInput(app, 0x10, 5, 1));
}

}  // namespace
