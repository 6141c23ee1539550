#pragma once

// Fixtures of the board controller tests: real velt-vboard boards opened
// through the collection, fake boards inside the test process that answer
// what a test scripts, callback recorders and a second process.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boardio/cpinfusion_controller.h"
#include "boardio/pinfusion_controllers.h"
#include "fake_board.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/vboard_runner.h"

namespace velt::test {

inline constexpr auto kPatience = std::chrono::seconds(5);

// Waits short enough for tests; the board protocol's own are the defaults.
boardio::BoardTiming FastTiming();

// velt-vboard with the given boards, opened through the collection.
class VboardTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts velt-vboard with `boards` (TYPE:SERIAL[:PID]); false on failure.
    // `before_open` lines (e.g. eeprom edits) go to it before the host opens.
    bool StartBoards(const std::vector<std::string>& boards,
                     const std::vector<std::string>& before_open = {});
    boardio::CpinFUSIONController* Board(const std::string& serial);
    std::string Command(const std::string& line);
    // The board's state once the reports written on its function pipe have
    // arrived (port writes on pipe 0 may still be on their way).
    VboardState State(const std::string& serial);

    TempDir folder_{"velt-vb"};
    std::unique_ptr<VboardRunner> vboard_;
    std::unique_ptr<boardio::CpinFUSIONControllers> boards_;
};

// A fake board answering on pipe 1 what `answer` returns for each report the
// host writes there (on a thread of its own).
class ScriptedBoard {
public:
    using Answer = std::function<std::vector<Report>(const Report& request)>;

    ScriptedBoard(FakeBoard& board, Answer answer);
    ~ScriptedBoard();
    ScriptedBoard(const ScriptedBoard&) = delete;
    ScriptedBoard& operator=(const ScriptedBoard&) = delete;

    // Every report the host wrote on pipe 1 so far.
    std::vector<Report> Requests();

private:
    void Serve();

    FakeBoard& board_;
    Answer answer_;
    std::mutex requests_lock_;  // guards requests_
    std::vector<Report> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Fake boards in a folder of the test's own, one controller attached to the
// first board.
class FakeBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a board (before OpenController).
    FakeBoard& AddBoard(const std::string& serial = "0000AB01", std::uint16_t product_id = 0x03EA);
    // Opens the transport and attaches a fresh controller to the board.
    boardio::CpinFUSIONController& OpenController(FakeBoard& board);
    // Reports the host wrote on `pipe` within `wait`.
    std::vector<Report> Drain(FakeBoard& board, int pipe,
                              std::chrono::milliseconds wait = std::chrono::milliseconds(100));

    TempDir folder_{"velt-fb"};
    std::vector<std::unique_ptr<FakeBoard>> fakes_;
    std::unique_ptr<boardio::CpinFUSIONController> controller_;
};

// Records SwitchCallback calls; answers 0 at `stop_at`.
class SwitchRecorder {
public:
    struct Call {
        int number;
        int state;
        bool operator==(const Call&) const = default;
    };

    static int Callback(const char* serial, int number, int state, void* self);

    void StopAt(int number) { stop_at_ = number; }
    // True once `count` calls are in, within kPatience.
    bool WaitFor(std::size_t count);
    // True once a call equal to `call` is in.
    bool WaitForCall(Call call);
    std::vector<Call> Calls();
    void Clear();
    std::string Serial();

private:
    std::mutex calls_lock_;  // guards calls_ and serial_
    std::condition_variable calls_changed_;
    std::vector<Call> calls_;
    std::string serial_;
    int stop_at_ = -1;
};

// Records SnapshotCallback calls; a null snapshot is kept as mode -1.
class SnapshotRecorder {
public:
    static int Callback(const char* serial, const boardio::KeyMatrixSnapshot* snapshot, void* self);

    void AnswerZero() { answer_ = 0; }
    bool WaitFor(std::size_t count);
    std::vector<boardio::KeyMatrixSnapshot> Snapshots();
    std::thread::id FirstCallThread();

private:
    std::mutex snapshots_lock_;  // guards snapshots_ and first_thread_
    std::condition_variable snapshots_changed_;
    std::vector<boardio::KeyMatrixSnapshot> snapshots_;
    std::thread::id first_thread_;
    int answer_ = 1;
};

// board_peer as a second process: one command line in, one answer line out.
class BoardPeer {
public:
    // `environment`: NAME=value entries that replace this process's.
    explicit BoardPeer(const std::vector<std::string>& args = {},
                       const std::vector<std::string>& environment = {});
    // End of input ends the peer; killed when it does not end.
    ~BoardPeer();
    BoardPeer(const BoardPeer&) = delete;
    BoardPeer& operator=(const BoardPeer&) = delete;

    bool Started() const { return process_.Started(); }
    // Sends a line without waiting for its answer.
    bool Send(const std::string& line) { return process_.WriteLine(line); }
    // The next line, "(no answer)" or "(ended)".
    std::string ReadLine();
    std::string Command(const std::string& line);
    // Ends it with SIGKILL.
    void Kill() { process_.Kill(); }
    // Its exit code once it ended (-1 when it did not within kPatience).
    int Wait();

private:
    ChildProcess process_;
};

// Retries `condition` until it holds, within kPatience.
bool Eventually(const std::function<bool()>& condition);

}  // namespace velt::test
