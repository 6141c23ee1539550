// Bad input from outside: a module file cut short, special files where a
// regular file is expected, and a start that cannot complete.
#include <sys/stat.h>

#include <csignal>

#include "controller_fixture.h"
#include "platform/folders.h"

namespace velt::e2e {
namespace {

class BadInputE2ETest : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        status_path_ = (dir_.path() / "status.txt").string();
        list_path_ = fs::path(std::getenv("VELT_CDU_SYSCONFDIR")) / "extra-modules";
    }
    void TearDown() override { fs::remove(list_path_); }

    // Back to the fixture's settings, whatever the last case put in their place.
    void Reset() {
        fs::remove(settings_);
        fs::remove(list_path_);
        SetUp();
    }

    // The controller with its standard error (the status lines) in a file.
    void Launch() {
        controller_ = std::make_unique<ChildProcess>(BuiltProgram("velt-cdu"),
                                                     std::vector<std::string>{"--headless"},
                                                     ChildOptions{.error_file = status_path_});
    }

    bool Running(int boards = 2) {
        return controller_->WaitForLine("running with " + std::to_string(boards) + " board")
            .has_value();
    }

    std::string Status() { return ReadFile(status_path_); }

    int Occurrences(const std::string& text) {
        const std::string status = Status();
        int count = 0;
        for (auto at = status.find(text); at != std::string::npos; at = status.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    // Waits until `text` has been written `times` times.
    bool WaitForStatus(const std::string& text, int timeout_ms = 5000, int times = 1) {
        return velt::test::CallLog(status_path_)
            .WaitUntil([&](const auto&) { return Occurrences(text) >= times; }, timeout_ms);
    }

    // SIGTERM ends it in an orderly way, within 3 s.
    void ExpectStopsOnSigterm() {
        controller_->Signal(SIGTERM);
        EXPECT_EQ(controller_->Wait(3000), std::optional<int>(0)) << Status();
    }

    // A copy of the test module, cut to `size` bytes when given.
    std::string ModuleCopy(const std::string& name, std::size_t size = 0) {
        std::string bytes = ReadFile(std::string(VELT_TEST_MODULE_DIR) + "/RecordingModule.so");
        if (size > 0) bytes.resize(size);
        const std::string path = (dir_.path() / name).string();
        velt::test::WriteFile(path, bytes);
        return path;
    }

    std::string status_path_;
    fs::path list_path_;
};

constexpr std::size_t kCutShort = 20000;

TEST_F(BadInputE2ETest, AModuleCutShortAtStartIsRefusedAndTheControllerRuns) {
    const std::string module = ModuleCopy("Cut.so", kCutShort);
    Set("Configuration", "Module", module);
    StartBoards();
    Launch();
    ASSERT_TRUE(Running()) << Status();
    EXPECT_TRUE(WaitForStatus("module " + module + " cannot be loaded: " + module +
                              ": not a loadable module: "))
        << Status();
    EXPECT_TRUE(WaitForStatus("Unable to load selected module.")) << Status();
    ExpectStopsOnSigterm();
}

// An update installed while the controller runs is loaded at the next plug.
TEST_F(BadInputE2ETest, AModuleCutShortSwappedInBeforeAPlugIsRefusedAndTheControllerRuns) {
    const std::string module = ModuleCopy("Swapped.so");
    Set("Configuration", "Module", module);
    StartBoards();
    Launch();
    ASSERT_TRUE(Running()) << Status();
    ASSERT_TRUE(WaitForCall("Initialize 0 0"));
    fs::rename(ModuleCopy("Swapped.so.new", kCutShort), module);

    // Each change loads the module again: once for the unplug, once for the plug.
    const std::string refused = module + ": not a loadable module: ";
    EXPECT_EQ(Board(std::string("unplug ") + k3302), "ok");
    EXPECT_TRUE(WaitForStatus(refused)) << Status();
    EXPECT_EQ(Board(std::string("plug ") + k3302), "ok");
    EXPECT_TRUE(WaitForStatus(refused, 5000, 2)) << Status();
    ExpectStopsOnSigterm();
}

// Opening a FIFO blocks until a writer comes: the thread that did so hung
// for ever and no signal ended the program.
TEST_F(BadInputE2ETest, ASpecialFileWhereAFileIsExpectedIsSkippedWithALine) {
    struct Case {
        std::string what;
        std::function<void()> prepare;
        std::string line;
    };
    const Case cases[] = {
        {"settings file FIFO",
         [this] {
             fs::remove(settings_);
             ASSERT_EQ(mkfifo(settings_.c_str(), 0600), 0);
         },
         "velt-cdu: settings file skipped: it is not a regular file"},
        {"settings file linked to /dev/zero",
         [this] {
             fs::remove(settings_);
             fs::create_symlink("/dev/zero", settings_);
         },
         "velt-cdu: settings file skipped: it is not a regular file"},
        {"Module= FIFO",
         [this] {
             const std::string fifo = (dir_.path() / "Fifo.so").string();
             ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
             Set("Configuration", "Module", fifo);
         },
         "/Fifo.so: not a loadable module: it is not a regular file"},
        {"extra-modules FIFO",
         [this] {
             ASSERT_EQ(mkfifo(list_path_.c_str(), 0600), 0);
             Set("Configuration", "Module", "RecordingModule.so");  // looked up in the list
         },
         "velt-cdu: module folder list " + list_path_.string() +
             " skipped: it is not a regular file"},
    };
    StartBoards();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_NO_FATAL_FAILURE(c.prepare());
        Launch();
        EXPECT_TRUE(Running()) << Status();
        EXPECT_TRUE(WaitForStatus(c.line)) << Status();
        ExpectStopsOnSigterm();
        controller_.reset();
    }
}

// A directory named like a descriptor threw out of the start, and the
// dispatcher swallowed it: the process went on running, serving nothing. The
// entry is now skipped with its line and the start completes. (A start that
// cannot complete exits with 1: see the refused runtime folder in the
// program tests.)
TEST_F(BadInputE2ETest, ADirectoryNamedLikeADescriptorIsSkippedAndTheStartCompletes) {
    const auto runtime = velt::platform::RuntimeFolder();
    ASSERT_TRUE(runtime.ok()) << runtime.error;
    const fs::path entry = fs::path(runtime.path) / "vboards" / "X.board";
    fs::create_directories(entry);
    StartBoards();
    Launch();
    EXPECT_TRUE(Running()) << Status();
    EXPECT_TRUE(WaitForStatus("skipping virtual board " + entry.string() + ": a directory"))
        << Status();
    ExpectStopsOnSigterm();
    fs::remove(entry);
}

}  // namespace
}  // namespace velt::e2e
