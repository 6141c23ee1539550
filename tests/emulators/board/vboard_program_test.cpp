// velt-vboard as a host and a user meet it: its files in the board folder,
// reports over its sockets, control lines, and how it ends.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/unique_fd.h"
#include "test_support/child_process.h"
#include "test_support/control_socket.h"
#include "test_support/report_bytes.h"
#include "test_support/temp_dir.h"
#include "test_support/vboard_runner.h"
#include "vboard_clients.h"

namespace velt::vboard {
namespace {

namespace fs = std::filesystem;
using ControlClient = velt::test::ControlSocket;
using test::HostPipe;
using velt::test::ChildOptions;
using velt::test::ChildProcess;
using velt::test::ProgramResult;
using velt::test::ReportBytes;

// Resolved once for every test; both Start and the local RunVboard launch the program found here.
const std::filesystem::path kVboard = velt::test::BuiltProgram("velt-vboard");

// velt-vboard run to its end.
ProgramResult RunVboard(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {}) {
    // Only the environment is passed on, and the child runs until it exits, so this suits commands
    // that end by themselves: ctl calls and runs that are refused.
    return velt::test::RunProgram(kVboard, args, ChildOptions{.environment = environment});
}

// The serial that the argument "ab01" becomes: padded on the left to eight upper-case hex digits.
// The tests show the same rule elsewhere, where "1" becomes 00000001 and "99" becomes 00000099.
const std::string kSerial = "0000AB01";
// The exact line "state" prints for a board just plugged in. Its only "[]" is the empty keys_down
// list, which the unplug test relies on when it edits this string.
const std::string kPowerUpState =
    "{\"ports\":[255,255,255,255],\"matrix_on\":false,"
    "\"matrix_rows\":[[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],"
    "[0,0,0,0],[0,0,0,0]],\"i2c_on\":false,\"chip_channels\":[0,0,0,0,0,0,0,0],"
    "\"key_mode\":0,\"keys_down\":[]}";

// Names only, not paths, so the result can be compared with fixed lists.
std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted to make the comparisons
    // stable.
    std::sort(names.begin(), names.end());
    return names;
}

class Vboard : public ::testing::Test {
protected:
    // Every test gets its own TempDir, so these paths never meet another test's files.
    fs::path Path(const std::string& name) const { return dir_.path() / name; }
    // For example, Pipe(1) is "<dir>/0000AB01.pipe1". It always uses kSerial, so it only fits
    // boards given the serial ab01.
    fs::path Pipe(int pipe) const { return Path(kSerial + ".pipe" + std::to_string(pipe)); }

    // Starts velt-vboard on our folder and waits until it says it is ready.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& boards = {"331A:ab01"},
                                        bool gui = false) {
        // The folder is always given by option here, so the environment never decides where the
        // files go in tests that use Start.
        std::vector<std::string> args = {"--dir", dir_.path().string()};
        if (gui) {
            args.push_back("--gui");
        }
        // Board arguments come last, after the options.
        args.insert(args.end(), boards.begin(), boards.end());
        // Standard error is captured so that a failed start can print what the program said.
        ChildOptions options{.capture_errors = true};
        if (gui) {
            options.environment = {"QT_QPA_PLATFORM=offscreen"};
        }
        // The ChildProcess is owned by the returned pointer, which kills and reaps the child when
        // the pointer goes.
        auto process = std::make_unique<ChildProcess>(kVboard, args, options);
        // Start returns only after this line, so by then the descriptor and sockets are expected
        // to exist already.
        const auto ready = process->ReadLine();
        EXPECT_TRUE(ready.has_value()) << process->ErrorOutput();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The process is returned even when it never became ready.
        if (ready) {
            // The count picks the noun: one board gives "1 board in <dir>", and two give "2 boards
            // in <dir>".
            EXPECT_EQ(*ready, "velt-vboard: " + std::to_string(boards.size()) +
                                  (boards.size() == 1 ? " board in " : " boards in ") +
                                  dir_.path().string() + "; type 'help'");
        }
        // The caller must keep the pointer alive for as long as the board is needed.
        return process;
    }

    // Created fresh for each test and named after the program.
    velt::test::TempDir dir_{"velt-vboard"};
};

// --- The board folder

TEST_F(Vboard, DescriptorTellsTheHostWhatItNeeds) {
    // The third part of the argument is the product id. Here 0x3E8 appears as product_id=0x03E8 in
    // the descriptor below.
    auto board = Start({"331A:ab01:0x3E8"});
    // The descriptor is checked byte for byte, in this key order, each line ending in a newline.
    // The pipe entries are names relative to the folder, not full paths.
    EXPECT_EQ(velt::test::ReadFile(Path(kSerial + ".board")),
              "vendor_id=0x07C0\n"
              "product_id=0x03E8\n"
              "version=0x1030\n"
              "serial=0000AB01\n"
              "pipe0=0000AB01.pipe0\n"
              "pipe1=0000AB01.pipe1\n"
              "pipe0_input_length=5\n"
              "pipe0_output_length=5\n"
              "pipe1_input_length=8\n"
              "pipe1_output_length=8\n");
    // Exactly these four files, and nothing else is left in the folder.
    EXPECT_EQ(FilesIn(dir_.path()), (std::vector<std::string>{"0000AB01.board", "0000AB01.pipe0",
                                                              "0000AB01.pipe1", "control.sock"}));
}

// What a folder watcher sees, in order, as "name:event".
std::vector<std::string> FolderEvents(int inotify_fd) {
    // A non-blocking watch that has nothing queued makes read return -1, so the loop below never
    // runs and the list comes back empty.
    std::vector<std::string> seen;
    // The alignment lets the buffer be read through inotify_event pointers. Only the events that
    // one read returns are seen.
    alignas(inotify_event) char buffer[8192];
    // A single read only. Events queued after it stay for the next call, which is how the second
    // call in the test sees only the unplug.
    const ssize_t n = read(inotify_fd, buffer, sizeof(buffer));
    // Each record is a header followed by `len` bytes of name, so the offset moves by both.
    for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event on the watched folder itself has no name and is recorded with an empty name.
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_CREATE) != 0) {
            seen.push_back(name + ":create");
        }
        if ((event->mask & IN_MOVED_TO) != 0) {
            seen.push_back(name + ":moved-in");
        }
        if ((event->mask & IN_DELETE) != 0) {
            seen.push_back(name + ":delete");
        }
        // For example, a header followed by a 16-byte name field moves the offset on by
        // sizeof(inotify_event) + 16.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return seen;
}

// Gives the position of the first match, or -1 when the event never came. The later comparisons
// depend on that sentinel.
std::ptrdiff_t IndexOf(const std::vector<std::string>& events, const std::string& event) {
    const auto it = std::find(events.begin(), events.end(), event);
    // -1 is smaller than any index, so an EXPECT_LT against a missing create still passes. That is
    // why the pipe0 create is also checked on its own.
    return it == events.end() ? -1 : it - events.begin();
}

TEST_F(Vboard, DescriptorArrivesWholeAfterItsSocketsAndLeavesBeforeThem) {
    // IN_NONBLOCK keeps FolderEvents from hanging when nothing happened. The watch is set before
    // Start so that the startup events are caught.
    platform::UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch.Valid());
    // Creations, renames into the folder and deletions are the three kinds that FolderEvents
    // reports.
    ASSERT_GE(
        inotify_add_watch(watch.Get(), dir_.path().c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE),
        0);
    // By the time Start returns, all startup events are queued on the watch.
    auto board = Start();
    auto events = FolderEvents(watch.Get());
    const auto arrived = IndexOf(events, kSerial + ".board:moved-in");
    ASSERT_GE(arrived, 0) << testing::PrintToString(events);
    // The descriptor must only ever appear by a rename into the folder, never by being created
    // there.
    EXPECT_EQ(IndexOf(events, kSerial + ".board:create"), -1)
        << "the descriptor is never written in place";
    // Both sockets exist before the descriptor appears, so a host that reads the descriptor can
    // connect at once.
    EXPECT_LT(IndexOf(events, kSerial + ".pipe0:create"), arrived);
    EXPECT_LT(IndexOf(events, kSerial + ".pipe1:create"), arrived);
    // Guards against the -1 sentinel making the check above pass with no create at all.
    EXPECT_GE(IndexOf(events, kSerial + ".pipe0:create"), 0);

    // Unplugging removes the board's files, which gives the second batch of events.
    EXPECT_EQ(board->Command("unplug ab01"), "ok");
    events = FolderEvents(watch.Get());
    // On the way out the order is reversed: the descriptor goes before the sockets it names.
    const auto left = IndexOf(events, kSerial + ".board:delete");
    ASSERT_GE(left, 0) << testing::PrintToString(events);
    // A missing delete gives -1, which fails these greater-than checks, so no separate presence
    // check is needed.
    EXPECT_GT(IndexOf(events, kSerial + ".pipe0:delete"), left);
    EXPECT_GT(IndexOf(events, kSerial + ".pipe1:delete"), left);
}

TEST_F(Vboard, FolderComesFromTheOptionThenTheVariableThenTheRuntimeFolder) {
    velt::test::TempDir other("velt-vboard-env");
    // The fallback folder is <XDG_RUNTIME_DIR>/velt-cdu/vboards, taken from this process's
    // environment.
    const fs::path runtime_boards =
        fs::path(std::getenv("XDG_RUNTIME_DIR")) / "velt-cdu" / "vboards";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        fs::path expected;
    };
    // Three cases. The option beats the variable, the variable beats the runtime folder, and an
    // empty variable falls back to the runtime folder.
    const Case cases[] = {
        {{"--dir", dir_.path().string()},
         {"VELT_CDU_VBOARD_DIR=" + other.path().string()},
         dir_.path()},
        {{}, {"VELT_CDU_VBOARD_DIR=" + other.path().string()}, other.path()},
        {{}, {"VELT_CDU_VBOARD_DIR="}, runtime_boards},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("3302:1");
        // Each case starts its own emulator, and each ends it with quit before the next case
        // begins.
        ChildProcess board(kVboard, args,
                           ChildOptions{.environment = c.environment, .capture_errors = true});
        ASSERT_TRUE(board.ReadLine().has_value()) << board.ErrorOutput();
        EXPECT_TRUE(fs::exists(c.expected / "00000001.board")) << c.expected;
        const ProgramResult ctl = RunVboard({"ctl", "state", "1"}, c.environment);
        // In the first case the board takes its folder from --dir, while ctl only has the
        // variable, which points elsewhere. So ctl's result is only checked when both sides decide
        // by the environment.
        if (c.args.empty()) {
            EXPECT_EQ(ctl.exit_code, 0) << "ctl finds the same folder: " << ctl.err;
        }
        EXPECT_EQ(board.Command("quit"), "ok");
        EXPECT_EQ(board.Wait(), 0);
    }
    // The third case made the runtime folder. Masking with perms::all keeps only the permission
    // bits, which must be exactly owner read, write and execute.
    EXPECT_EQ(fs::status(runtime_boards).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Started before the controller, velt-vboard makes the runtime folder by the
// controller's rules, whichever way it is told the usual board folder.
TEST_F(Vboard, MakesTheRuntimeFolderAsTheControllerDoes) {
    struct Case {
        const char* how;
        bool by_option;
        bool by_variable;
    };
    // The three ways of naming the usual board folder. Each one must still create velt-cdu with
    // owner-only permissions.
    const Case cases[] = {
        {"default", false, false}, {"--dir", true, false}, {"VELT_CDU_VBOARD_DIR", false, true}};
    for (const auto& c : cases) {
        velt::test::TempDir xdg("velt-vboard-xdg");
        const fs::path runtime = xdg.path() / "velt-cdu";
        const std::string boards = (runtime / "vboards").string();
        std::vector<std::string> args;
        if (c.by_option) {
            args = {"--dir", boards};
        }
        args.push_back("3302:1");
        // An empty VELT_CDU_VBOARD_DIR is sent in the cases that do not use the variable.
        const std::vector<std::string> environment = {
            "XDG_RUNTIME_DIR=" + xdg.path().string(),
            "VELT_CDU_VBOARD_DIR=" + (c.by_variable ? boards : std::string())};
        // Each case gets a fresh XDG folder, so velt-cdu does not exist until the emulator makes
        // it.
        ChildProcess board(kVboard, args,
                           ChildOptions{.environment = environment, .capture_errors = true});
        ASSERT_TRUE(board.ReadLine().has_value()) << c.how << ": " << board.ErrorOutput();
        EXPECT_TRUE(fs::exists(fs::path(boards) / "00000001.board")) << c.how;
        // The folder above vboards is checked, because that is the one the controller's rules
        // cover.
        EXPECT_EQ(fs::status(runtime).permissions() & fs::perms::all, fs::perms::owner_all)
            << c.how;

        // RuntimeFolder reads this process's environment. The variable is pointed at the child's
        // XDG folder just for that one call and put back at once, so later tests see the real
        // value.
        const std::string saved = std::getenv("XDG_RUNTIME_DIR");
        setenv("XDG_RUNTIME_DIR", xdg.path().c_str(), 1);
        const auto accepted = velt::platform::RuntimeFolder();
        // Restored before any EXPECT, so a failed check cannot leave the environment changed.
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        EXPECT_TRUE(accepted.ok()) << c.how << ": " << accepted.error;
        EXPECT_EQ(board.Command("quit"), "ok");
        EXPECT_EQ(board.Wait(), 0);
    }
}

// --- Reports over the sockets

TEST_F(Vboard, AnswersReportsOnItsPipes) {
    // A single 331A board with serial ab01.
    auto board = Start();
    HostPipe port(Pipe(0));
    HostPipe function(Pipe(1));
    ASSERT_TRUE(port.Connected() && function.Connected());

    // A 0xFF request is answered on the same pipe with 0xFF followed by the four port bytes, which
    // are all 0xFF at power-up.
    ASSERT_TRUE(function.Send(ReportBytes({0xFF})));
    EXPECT_EQ(function.Receive(), ReportBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // The two pipes are separate connections, so the port write may be taken
    // after a request already on its way; ask until it shows.
    ASSERT_TRUE(port.Send({0x00, 0x12, 0x34, 0x56, 0x78}));
    // Starts empty, so the loop always asks at least once.
    std::optional<std::vector<uint8_t>> ports;
    // At most 100 tries. The loop stops as soon as the answer carries the bytes written on pipe 0.
    for (int i = 0; i < 100 && ports != ReportBytes({0xFF, 0x12, 0x34, 0x56, 0x78}); ++i) {
        ASSERT_TRUE(function.Send(ReportBytes({0xFF})));
        ports = function.Receive();
    }
    // Fails here if the 100 tries ran out without the written bytes showing.
    EXPECT_EQ(ports, ReportBytes({0xFF, 0x12, 0x34, 0x56, 0x78}));

    // Two requests sent back to back get a single answer, so this first one produces no report of
    // its own.
    ASSERT_TRUE(function.Send(ReportBytes({0x01, 1})));
    ASSERT_TRUE(function.Send(ReportBytes({0x02, 0x82, 0xA0, 0x80})));
    EXPECT_EQ(function.Receive(), ReportBytes({0x02, 0x02}));
    ASSERT_TRUE(function.Send(ReportBytes({0x03, 0x02, 0xA1})));
    // The answer repeats the report id and the count 0x02, followed by two data bytes.
    EXPECT_EQ(function.Receive(), ReportBytes({0x03, 0x02, 0x33, 0x1A}));
}

// A real board's pace, measured from before the host asks, so that only lower
// bounds are checked: a slow machine can only make them longer.
TEST_F(Vboard, AnswersTakeTheBusTimeAndReportsLeaveOnePerMillisecond) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    // The board is left in its default form, with serial ab01.
    auto board = Start();
    HostPipe host(Pipe(1));
    // Key mode 2, as the state line in a later test shows after the same report. In this mode a
    // group is the four reports checked below.
    ASSERT_TRUE(host.Send(ReportBytes({0x18, 2})));
    ASSERT_TRUE(host.Send(ReportBytes({0x01, 1})));

    // Start, address byte, six bytes, stop: 65 bit times at 100 kHz.
    auto asked = Clock::now();
    // The clock starts before the send, so any delay on the machine can only add to the time
    // measured.
    ASSERT_TRUE(host.Send(ReportBytes({0x03, 6, 0xA1})));
    const auto eeprom = host.Receive();
    ASSERT_TRUE(eeprom.has_value());
    EXPECT_EQ((*eeprom)[0], 0x03);
    // 65 bit times of 10 µs each make 650 µs.
    EXPECT_GE(Clock::now() - asked, 650us);

    // Five requests at once: twenty key reports, in their groups.
    asked = Clock::now();
    // All five requests go out before any answer is read.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(host.Send(ReportBytes({0x19})));
    }
    for (int i = 0; i < 20; ++i) {
        const auto report = host.Receive();
        ASSERT_TRUE(report.has_value()) << i;
        EXPECT_EQ((*report)[0], (std::vector<uint8_t>{0x1A, 0x1B, 0x1C, 0x19}[i % 4])) << i;
    }
    // Twenty reports at one per millisecond: the first may leave at once, so at least 19 ms pass
    // before the twentieth.
    EXPECT_GE(Clock::now() - asked, 19ms);

    // Key changes from the control line go the same way.
    asked = Clock::now();
    // Each key change sends one group of four reports, so the press and the release give the eight
    // reports read below.
    EXPECT_EQ(board->Command("press ab01 17"), "ok");
    EXPECT_EQ(board->Command("release ab01 17"), "ok");
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(host.Receive().has_value()) << i;
    }
    // Eight reports are at least seven gaps of a millisecond each.
    EXPECT_GE(Clock::now() - asked, 7ms);
}

TEST_F(Vboard, IgnoresBadReportsAndSurvivesHostsThatLeave) {
    auto board = Start();
    {
        HostPipe function(Pipe(1));
        // None of these may produce a reply. The byte-count notes give the sizes that are refused
        // as malformed.
        const std::vector<std::vector<uint8_t>> bad = {
            {},                               // empty packet
            {0xFF, 0, 0, 0, 0, 0, 0},         // 7 bytes
            {0xFF, 0, 0, 0, 0, 0, 0, 0, 0},   // 9 bytes
            std::vector<uint8_t>(200, 0xFF),  // far too long
            ReportBytes({0x04, 1}),           // unknown ids
            ReportBytes({0x0C}),
        };
        for (const auto& report : bad) {
            ASSERT_TRUE(function.Send(report));
        }
        // A valid pair sent after the bad packets. Its answer must be the first thing that
        // arrives.
        ASSERT_TRUE(function.Send(ReportBytes({0x01, 1})));
        ASSERT_TRUE(function.Send(ReportBytes({0x02, 0xC2, 0xA8, 0x00})));
        // Receiving anything else first would mean one of the bad packets was answered.
        EXPECT_EQ(function.Receive(), ReportBytes({0x02, 0x02}))
            << "nothing came for the bad reports";
    }
    {
        // Hosts that fire requests and leave without reading the answers,
        // or leave at once.
        HostPipe rude(Pipe(1));
        // 300 requests with answers that are never read. The pipe is closed when the scope ends.
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(rude.Send(ReportBytes({0xFF})));
        }
        // Connects and closes at once, without sending anything.
        HostPipe half(Pipe(0));
    }
    // A new connection after the others left. It must still be served.
    HostPipe function(Pipe(1));
    ASSERT_TRUE(function.Send(ReportBytes({0x02, 0xC2, 0xA8, 0x00})));
    // Port states answering the rude host may still come our way.
    std::optional<std::vector<uint8_t>> answer;
    // Skips any 0xFF port-state reports until the first other report arrives, or nothing comes
    // within the timeout.
    do {
        answer = function.Receive();
    } while (answer && (*answer)[0] == 0xFF);
    EXPECT_EQ(answer, ReportBytes({0x02, 0x02}));
    // The board is still plugged in after the rude hosts, which shows they did not unplug it.
    EXPECT_EQ(board->Command("plug ab01"), "error: board 0000AB01 is already plugged in");
}

TEST_F(Vboard, KeyGroupsReachEveryConnectionOfPipe1) {
    // A 3302 board. With key mode 1, each key change here gives a group of two reports.
    auto board = Start({"3302:ab01"});
    HostPipe first(Pipe(1));
    // Two connections to the same pipe, which must both receive every input report.
    HostPipe second(Pipe(1));
    ASSERT_TRUE(first.Send(ReportBytes({0x18, 1})));
    // A report sent on one connection gets its answer on both.
    ASSERT_TRUE(first.Send(ReportBytes({0xFF})));
    // Every connection gets every input report, the port state included.
    EXPECT_EQ(first.Receive(), ReportBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(second.Receive(), ReportBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    EXPECT_EQ(board->Command("press ab01 17"), "ok");
    EXPECT_EQ(board->Command("press ab01 65"), "ok");  // code 2 of the second encoder group
    // For each press, both hosts see the same pair of reports. The second press changes only the
    // last byte, to 0x10.
    for (HostPipe* host : {&first, &second}) {
        EXPECT_EQ(host->Receive(), ReportBytes({0x1A, 0, 0, 0, 0}));
        EXPECT_EQ(host->Receive(), ReportBytes({0x19, 0, 0, 0x01, 0}));
        EXPECT_EQ(host->Receive(), ReportBytes({0x1A, 0, 0, 0, 0x10}));
        EXPECT_EQ(host->Receive(), ReportBytes({0x19, 0, 0, 0x01, 0}));
    }
    // A 0x19 request from the second host resends the current group to both connections.
    ASSERT_TRUE(second.Send(ReportBytes({0x19})));
    for (HostPipe* host : {&first, &second}) {
        EXPECT_EQ(host->Receive(), ReportBytes({0x1A, 0, 0, 0, 0x10}));
        EXPECT_EQ(host->Receive(), ReportBytes({0x19, 0, 0, 0x01, 0}));
    }
    // The plain line 64 beside the encoder key 65.
    EXPECT_EQ(board->Command("press ab01 64p"), "ok");
    EXPECT_EQ(first.Receive(), ReportBytes({0x1A, 0, 0, 0, 0x90}));
    EXPECT_EQ(board->Command("press ab01 57p"),
              "error: board 0000AB01 has no plain line 57: its key encoders use it");
}

TEST_F(Vboard, StateShowsWhatTheHostSet) {
    auto board = Start();
    // Before any host has connected, state is exactly the power-up line.
    EXPECT_EQ(board->Command("state ab01"), kPowerUpState);
    HostPipe port(Pipe(0));
    HostPipe function(Pipe(1));
    // Raw five bytes, which matches pipe0's input length of 5 in the descriptor.
    ASSERT_TRUE(port.Send({0x00, 1, 2, 3, 4}));
    for (const auto& report :
         {ReportBytes({0x14, 1}), ReportBytes({0x15, 2, 1, 2, 3, 4}), ReportBytes({0x18, 2}),
          ReportBytes({0x01, 1}), ReportBytes({0x02, 0xC3, 0xC0, 0x02, 0x80})}) {
        ASSERT_TRUE(function.Send(report));
    }
    // Waiting for this answer makes sure every function report before it was taken before the key
    // is pressed.
    ASSERT_EQ(function.Receive(), ReportBytes({0x02, 0x03}));
    EXPECT_EQ(board->Command("press ab01 3"), "ok");
    std::string state;
    // The port write comes over its own connection, so state is polled up to 100 times until the
    // ports show.
    for (int i = 0; i < 100 && state.find("\"ports\":[1,2,3,4]") == std::string::npos; ++i) {
        state = board->Command("state ab01");
    }
    // Each report's effect is visible here: the matrix is on, row 2 holds 1,2,3,4, I2C is on, key
    // mode is 2, and key 3 is held.
    EXPECT_EQ(state,
              "{\"ports\":[1,2,3,4],\"matrix_on\":true,"
              "\"matrix_rows\":[[0,0,0,0],[0,0,0,0],[1,2,3,4],[0,0,0,0],[0,0,0,0],[0,0,0,0],"
              "[0,0,0,0],[0,0,0,0]],\"i2c_on\":true,\"chip_channels\":[128,0,0,0,0,0,0,0],"
              "\"key_mode\":2,\"keys_down\":[3]}");
}

TEST_F(Vboard, EepromAndBrightnessLinesChangeWhatTheHostReads) {
    auto board = Start();
    // Writes the two bytes 0x4C 0x5A starting at address 0x80 of the board's EEPROM.
    EXPECT_EQ(board->Command("eeprom ab01 0x80 4c5a"), "ok");
    // The values read back later come from this setting, as the last answer shows.
    EXPECT_EQ(board->Command("brightness ab01 1110"), "ok");
    HostPipe function(Pipe(1));
    // Two request pairs. The answer to each pair is checked below, in order.
    for (const auto& report : {ReportBytes({0x01, 1}), ReportBytes({0x02, 0x82, 0xA0, 0x80}),
                               ReportBytes({0x03, 2, 0xA1}), ReportBytes({0x02, 0xC2, 0xA8, 0x00}),
                               ReportBytes({0x03, 2, 0xA9})}) {
        ASSERT_TRUE(function.Send(report));
    }
    // Each pair answers twice: the count report first, then the data.
    EXPECT_EQ(function.Receive(), ReportBytes({0x02, 0x02}));
    EXPECT_EQ(function.Receive(), ReportBytes({0x03, 0x02, 0x4C, 0x5A}));
    EXPECT_EQ(function.Receive(), ReportBytes({0x02, 0x02}));
    // The second read returns F4 56, which was set by the brightness line and not written by the
    // host.
    EXPECT_EQ(function.Receive(), ReportBytes({0x03, 0x02, 0xF4, 0x56}));
}

// --- Unplug and plug

TEST_F(Vboard, UnplugEndsConnectionsAndPlugComesBackFresh) {
    // The board is set up with key mode 1, the matrix and I2C on, and key 5 held, so the check
    // after plugging back shows all of this was reset.
    auto board = Start();
    HostPipe port(Pipe(0));
    HostPipe function(Pipe(1));
    // Key mode 1, so pressing key 5 below produces reports.
    ASSERT_TRUE(function.Send(ReportBytes({0x18, 1})));
    ASSERT_TRUE(function.Send(ReportBytes({0x01, 1})));
    ASSERT_TRUE(function.Send(ReportBytes({0x02, 0xC3, 0xC0, 0x02, 0x80})));
    ASSERT_EQ(function.Receive(), ReportBytes({0x02, 0x03}));
    EXPECT_EQ(board->Command("press ab01 5"), "ok");
    // The report for key 5 shows the key went out while the board was plugged in.
    ASSERT_TRUE(function.Receive().has_value());

    // Unplugging must remove the descriptor and both pipes, closing every connection.
    EXPECT_EQ(board->Command("unplug ab01"), "ok");
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{"control.sock"});
    EXPECT_TRUE(function.SeesEndOfFile());
    EXPECT_TRUE(port.SeesEndOfFile());
    // The connection is closed, so sending fails.
    EXPECT_FALSE(function.Send(ReportBytes({0xFF})));
    // The socket file is gone, so a new connection cannot be made.
    EXPECT_FALSE(HostPipe(Pipe(1)).Connected());
    EXPECT_EQ(board->Command("unplug ab01"), "error: board 0000AB01 is already unplugged");
    // Keys stay under the user's control and can be held even while the board is unplugged.
    EXPECT_EQ(board->Command("press ab01 6"), "ok") << "keys can be held while unplugged";

    EXPECT_EQ(board->Command("plug ab01"), "ok");
    EXPECT_TRUE(fs::exists(Path(kSerial + ".board")));
    EXPECT_EQ(board->Command("plug ab01"), "error: board 0000AB01 is already plugged in");
    // Power-up state; the held keys are the user's fingers and stay.
    std::string expected = kPowerUpState;
    // Key 5 was held before the unplug and key 6 during it. Both stay down after plugging back in.
    expected.replace(expected.find("[]"), 2, "[5,6]");
    EXPECT_EQ(board->Command("state ab01"), expected);
    HostPipe again(Pipe(1));
    ASSERT_TRUE(again.Send(ReportBytes({0xFF})));
    EXPECT_EQ(again.Receive(), ReportBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// --- Control lines

TEST_F(Vboard, MalformedControlLinesGetAnErrorOnEitherChannel) {
    // Two boards are used so that the EEPROM case can name board 2.
    auto board = Start({"331A:ab01", "3302:2"});
    ControlClient control(Path("control.sock"));
    // Connected to the control socket so that each case can be tried over both channels.
    ASSERT_TRUE(control.ok());
    struct Case {
        std::string line;
        std::string answer_has;
    };
    // Each answer is checked only by its beginning, so any detail after it is free to change.
    const Case cases[] = {
        {"", "error: empty line"},
        {"fly ab01", "error: unknown command 'fly'"},
        {"press ab01", "error: usage: press SERIAL N"},
        {"press ab01 129", "error: switch '129' is not 1 to 128"},
        {"press 99 1", "error: no board 00000099"},
        {"state nothex", "error: 'nothex' is not a serial number"},
        {"eeprom 2 0xFF 0102", "error: the bytes run past the end of the EEPROM"},
        {std::string(5000, 'x'), "error: line longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        // Over standard input, through ChildProcess::Command.
        const std::string on_stdin = board->Command(c.line);
        // rfind with position 0 only matches at the start of the string, so this is a starts-with
        // test.
        EXPECT_EQ(on_stdin.rfind(c.answer_has, 0), 0u) << on_stdin;
        // The socket gets the newline added here. The 5000-character case sends the long line
        // whole.
        ASSERT_TRUE(control.SendText(c.line + "\n"));
        const std::string on_socket = control.ReadLine();
        EXPECT_EQ(on_socket.rfind(c.answer_has, 0), 0u) << on_socket;
    }
    // Still serving, and a line may come in pieces or several at once.
    ASSERT_TRUE(control.SendText("sta"));
    // Joined with "sta", this makes "state 2", then a press and help. The three answers come back
    // in order.
    ASSERT_TRUE(control.SendText("te 2\npress 2 1\nhelp\n"));
    EXPECT_EQ(control.ReadLine(), kPowerUpState);
    EXPECT_EQ(control.ReadLine(), "ok");
    // Only the beginning of the help answer is checked.
    EXPECT_EQ(control.ReadLine().rfind("commands: press SERIAL N", 0), 0u);
    // The press sent over the socket must show up in the state read over standard input.
    const std::string state = board->Command("state 2");
    EXPECT_NE(state.find("\"keys_down\":[1]}"), std::string::npos) << state;
}

// Resident memory of a process in KiB, from /proc; 0 when it cannot be read.
long ResidentKiB(pid_t pid) {
    // Returns 0 when the file cannot be opened, because the loop then never runs.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    // Reads one word at a time until the "VmRSS:" label. The number that follows is in kB.
    while (status >> word) {
        if (word == "VmRSS:") {
            long kib = 0;
            // If the number cannot be read, kib stays 0.
            status >> kib;
            return kib;
        }
    }
    // Reached when the label is missing, for example after the process has already ended.
    return 0;
}

TEST_F(Vboard, DropsAControlClientThatNeverReadsItsAnswers) {
    auto board = Start();
    // The reader connects before the hog, so the test can show that an existing client survives
    // the drop.
    ControlClient reader(Path("control.sock"));
    ControlClient hog(Path("control.sock"));
    ASSERT_TRUE(reader.ok() && hog.ok());
    // About 300 bytes of answer per 11-byte line: the cap is passed after a
    // few hundred kilobytes; 4 MB of lines unanswered would be over 100 MB.
    std::string lines;
    // 1000 lines of 11 bytes make 11,000 bytes for each SendText.
    for (int i = 0; i < 1000; ++i) {
        lines += "state ab01\n";
    }
    std::size_t sent = 0;
    // Stops when a send fails, which is the sign the board closed the hog, or after about 4 MB.
    while (sent < 4'000'000 && hog.SendText(lines)) {
        sent += lines.size();
    }
    // If all 4 MB went through, the board never closed the hog.
    EXPECT_LT(sent, 4'000'000u) << "the hog was never dropped";
    EXPECT_NE(board->ErrorOutput().find("velt-vboard: dropped a control client that left more "
                                        "than 1048576 bytes of answers unread"),
              std::string::npos)
        << board->ErrorOutput();
    // Memory is checked after the drop, to show the unread answers were freed or never piled up.
    const long rss = ResidentKiB(board->Pid());
    EXPECT_GT(rss, 0);
    // 64 MiB is well below what the unanswered lines would take if kept.
    EXPECT_LT(rss, 64 * 1024) << "KiB resident after the hog";
    // The others are still served.
    ASSERT_TRUE(reader.SendText("press ab01 3\n"));
    EXPECT_EQ(reader.ReadLine(), "ok");
    EXPECT_NE(board->Command("state ab01").find("\"keys_down\":[3]}"), std::string::npos);
    // A client that connects after the drop must still be accepted.
    ControlClient late(Path("control.sock"));
    ASSERT_TRUE(late.SendText("state ab01\n"));
    EXPECT_NE(late.ReadLine().find("\"keys_down\":[3]}"), std::string::npos);
}

TEST_F(Vboard, CtlSendsOneLineAndExitsByTheAnswer) {
    auto board = Start();
    // After this, Command cannot be used. Every line goes through ctl or the socket instead.
    board->CloseInput();  // end of standard input does not end the emulator
    const std::string dir = dir_.path().string();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out_has;
    };
    // Exit code 0 follows an ok answer and 1 follows an error. The answer itself goes to standard
    // output.
    const Case cases[] = {
        {{"ctl", "--dir", dir, "press", "ab01", "70"}, 0, "ok\n"},
        {{"ctl", "--dir", dir, "state", "ab01"}, 0, "\"keys_down\":[70]}\n"},
        {{"ctl", "--dir", dir, "press", "ab01", "999"}, 1, "error: switch '999'"},
        {{"ctl", "--dir", dir, "unplug", "77"}, 1, "error: no board 00000077"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = RunVboard(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
        EXPECT_NE(result.out.find(c.out_has), std::string::npos) << result.out;
    }
    // Quit through ctl gives ok, and then the emulator itself exits with 0.
    const ProgramResult quit = RunVboard({"ctl", "--dir", dir, "quit"});
    EXPECT_EQ(quit.exit_code, 0);
    EXPECT_EQ(quit.out, "ok\n");
    // Waiting here also makes sure the control socket is gone before the next call.
    EXPECT_EQ(board->Wait(), 0);
    // With no emulator running, ctl exits with 1 and names the socket path on standard error.
    const ProgramResult nobody = RunVboard({"ctl", "--dir", dir, "state", "ab01"});
    EXPECT_EQ(nobody.exit_code, 1);
    EXPECT_NE(nobody.err.find("no velt-vboard answers at " + dir + "/control.sock"),
              std::string::npos)
        << nobody.err;
}

// --- Start and end

TEST_F(Vboard, EndsCleanlyOnQuitAndSignals) {
    struct Case {
        const char* how;
        int signal;  // 0: the quit line
    };
    // Three ways of ending, with and without the GUI, make six runs. Each starts again in the same
    // folder.
    for (const bool gui : {false, true}) {
        for (const auto& c : {Case{"quit", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}}) {
            // A new start works because the run before it removed every file, as checked at its
            // end.
            auto board = Start({"331A:ab01", "3302:2"}, gui);
            HostPipe host(Pipe(1));
            ASSERT_TRUE(host.Connected());
            if (c.signal == 0) {
                EXPECT_EQ(board->Command("quit"), "ok");
            } else {
                board->Signal(c.signal);
            }
            // A signal still gives exit code 0, not 128 plus the signal, so these count as clean
            // ends.
            EXPECT_EQ(board->Wait(), 0) << c.how << " gui " << gui;
            EXPECT_TRUE(host.SeesEndOfFile()) << c.how << " gui " << gui;
            // No files may be left behind, not even control.sock.
            EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{}) << c.how << " gui " << gui;
        }
    }
}

TEST_F(Vboard, ControlLinesWorkBesideTheWindows) {
    // GUI mode, which Start runs on the offscreen Qt platform.
    auto board = Start({"331A:ab01", "3302:2"}, true);
    // Standard input and the socket each press a key on a different board.
    EXPECT_EQ(board->Command("press 2 5"), "ok");
    ControlClient control(Path("control.sock"));
    ASSERT_TRUE(control.SendText("press ab01 7\n"));
    EXPECT_EQ(control.ReadLine(), "ok");
    // ParseVboardState fails on a line it cannot read, which the ASSERT below catches.
    const auto two = velt::test::ParseVboardState(board->Command("state 2"));
    const auto ab01 = velt::test::ParseVboardState(board->Command("state ab01"));
    ASSERT_TRUE(two && ab01);
    EXPECT_EQ(two->keys_down, std::vector<int>{5});
    EXPECT_EQ(ab01->keys_down, std::vector<int>{7});
    EXPECT_EQ(board->Command("quit"), "ok");
    EXPECT_EQ(board->Wait(), 0);
}

// A plain TEST with no fixture, since no emulator is expected to start.
TEST(VboardGui, WithoutADisplaySaysSoInOneLineAndExits1) {
    velt::test::TempDir dir("velt-vboard");
    struct Case {
        std::string display;
        std::string error;
    };
    const Case cases[] = {
        {"", "velt-vboard: --gui needs a display: no display (DISPLAY is not set)\n"},
        {":987", "velt-vboard: --gui needs a display: cannot open display :987\n"},
    };
    for (const auto& c : cases) {
        // WAYLAND_DISPLAY and QT_QPA_PLATFORM are emptied so that only DISPLAY decides. Only the
        // DISPLAY value differs between the two cases.
        const ProgramResult result =
            RunVboard({"--gui", "--dir", dir.path().string(), "3302:1"},
                      {"DISPLAY=" + c.display, "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
        EXPECT_EQ(result.exit_code, 1) << c.display;
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
        // The display is checked before any board file is made.
        EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{}) << "no board appeared";
    }
}

TEST_F(Vboard, StandardInputThatCannotBeWatchedIsReadAtOnce) {
    // Both parts use the same folder and board, one run after the other.
    const std::vector<std::string> args = {"--dir", dir_.path().string(), "331A:ab01"};
    {
        // /dev/null: end of input at once, and the boards stay.
        ChildProcess board(kVboard, args,
                           ChildOptions{.input_file = "/dev/null", .capture_errors = true});
        // Input from /dev/null ends at once, yet the board is still up. It is ended by the ctl
        // call below.
        ASSERT_TRUE(board.ReadLine().has_value()) << board.ErrorOutput();
        // quit goes through the control socket, since standard input is already at its end.
        const ProgramResult ctl = RunVboard({"ctl", "--dir", dir_.path().string(), "quit"});
        EXPECT_EQ(ctl.out, "ok\n");
        EXPECT_EQ(board.Wait(), 0);
    }
    const fs::path script = Path("script.txt");
    // The file's last line has no newline and comes after quit.
    velt::test::WriteFile(script, "press ab01 9\nstate ab01\nquit\nstate ab01");
    ChildProcess board(kVboard, args, ChildOptions{.input_file = script, .capture_errors = true});
    ASSERT_TRUE(board.ReadLine().has_value()) << board.ErrorOutput();
    // The press and the quit both answer "ok", and the state answer shows key 9 held.
    EXPECT_EQ(board.ReadLine(), "ok");
    EXPECT_NE(board.ReadLine().value_or("").find("\"keys_down\":[9]}"), std::string::npos);
    EXPECT_EQ(board.ReadLine(), "ok");
    // After quit the process exits with 0. The state line after quit is not read.
    EXPECT_EQ(board.Wait(), 0);
}

TEST_F(Vboard, FilesLeftBySigkillAreReplacedOnRestart) {
    // SIGKILL leaves the program no chance to remove its files.
    auto killed = Start();
    killed->Signal(SIGKILL);
    // A process ended by a signal reports 128 plus that signal, so 137 for SIGKILL.
    ASSERT_EQ(killed->Wait(), 128 + SIGKILL);
    // All four files are left behind after the kill.
    ASSERT_EQ(FilesIn(dir_.path()), (std::vector<std::string>{"0000AB01.board", "0000AB01.pipe0",
                                                              "0000AB01.pipe1", "control.sock"}));
    // The socket file exists, but nothing listens on it, so the connection is refused.
    EXPECT_FALSE(HostPipe(Pipe(1)).Connected()) << "nobody answers on the stale socket";

    // The second start replaces the stale files and then serves on them.
    auto board = Start();
    HostPipe host(Pipe(1));
    ASSERT_TRUE(host.Send(ReportBytes({0xFF})));
    EXPECT_EQ(host.Receive(), ReportBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    ControlClient control(Path("control.sock"));
    ASSERT_TRUE(control.SendText("state ab01\n"));
    EXPECT_EQ(control.ReadLine(), kPowerUpState);
}

TEST_F(Vboard, RefusesToStartBesideALiveEmulator) {
    // This first emulator must stay untouched by everything that follows.
    auto running = Start({"331A:ab01"});
    struct Case {
        std::vector<std::string> boards;
        std::string error_has;
    };
    // A second emulator is refused whether its serial is the same as the running board's or a
    // different one.
    const Case cases[] = {
        {{"3302:ab01"}, "another velt-vboard already runs in this folder"},
        {{"3302:5"}, "another velt-vboard already runs in this folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--dir", dir_.path().string()};
        args.insert(args.end(), c.boards.begin(), c.boards.end());
        const ProgramResult second = RunVboard(args);
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_NE(second.err.find(c.error_has), std::string::npos) << second.err;
    }
    // A live board is refused even when no control socket gives it away.
    fs::rename(Path("control.sock"), Path("moved.sock"));
    // With control.sock renamed away, a board with the same serial is refused with a message about
    // the board, not about the folder.
    const ProgramResult same_serial = RunVboard({"--dir", dir_.path().string(), "3302:ab01"});
    EXPECT_EQ(same_serial.exit_code, 1);
    EXPECT_NE(same_serial.err.find("board 0000AB01 is already served by another process"),
              std::string::npos)
        << same_serial.err;
    // The name is restored before the first emulator is checked.
    fs::rename(Path("moved.sock"), Path("control.sock"));

    EXPECT_EQ(running->Command("state ab01"), kPowerUpState) << "the first one is untouched";
    HostPipe host(Pipe(1));
    ASSERT_TRUE(host.Send(ReportBytes({0xFF})));
    EXPECT_TRUE(host.Receive().has_value());
}

TEST(VboardCommandLine, UsageErrorsExitWith2) {
    struct Case {
        std::vector<std::string> args;
        std::string error_has;
    };
    // Each case is a bad command line: no board at all, a product id that is not accepted, and ctl
    // with no command.
    const Case cases[] = {
        {{}, "no board"},
        {{"3302:1:70000"}, "product id '70000'"},
        {{"ctl"}, "ctl needs a command"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = RunVboard(c.args);
        // Usage errors give 2, distinct from the 1 of run-time errors, and print the usage text.
        EXPECT_EQ(result.exit_code, 2) << c.error_has;
        EXPECT_NE(result.err.find(c.error_has), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Usage: velt-vboard"), std::string::npos);
    }
}

}  // namespace
}  // namespace velt::vboard
