/*
 * Builds the shared test fixtures. FastTiming shortens the controller's waits. VboardTest starts
 * velt-vboard and opens its boards through the controller collection, while FakeBoardTest points
 * the transport at a folder of in-process fake boards and attaches one controller by serial.
 * ScriptedBoard serves a fake board's function pipe on its own thread, recording each request
 * before it sends the scripted answers. The recorders collect callbacks under a mutex and wake
 * waiters through a condition variable; every wait here, including BoardPeer's reads of its child
 * process and Eventually's polling, is bounded by kPatience.
 */
#include "board_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velt::test {
namespace {

using namespace std::chrono_literals;

}  // namespace

// The reply timeout is left at its default; tests that want a quick timeout set it themselves.
boardio::BoardTiming FastTiming() {
    boardio::BoardTiming timing;
    timing.reader_start_pause = 10ms;
    timing.watcher_end_wait = 20ms;
    timing.watcher_refresh_wait = 20ms;
    timing.global_lock_retry = 20ms;
    timing.global_lock_settle = 1ms;
    return timing;
}

// --- VboardTest

void VboardTest::TearDown() {
    // The controllers are released before the runner that serves their boards.
    boards_.reset();
    vboard_.reset();
}

bool VboardTest::StartBoards(const std::vector<std::string>& boards,
                             const std::vector<std::string>& before_open) {
    // The transport is pointed at this test's folder before velt-vboard starts and before the
    // collection opens.
    setenv("VELT_CDU_VBOARD_DIR", folder_.path().c_str(), 1);
    vboard_ = std::make_unique<VboardRunner>(folder_.path(), boards);
    // The boards are opened only after one descriptor per board has appeared in the folder.
    if (!vboard_->Started() || !WaitForDescriptors(folder_.path(), boards.size())) {
        return false;
    }
    // The setup lines are sent in order, and any answer other than "ok" fails the start.
    for (const auto& line : before_open) {
        if (Command(line) != "ok") {
            return false;
        }
    }
    boards_ =
        std::make_unique<boardio::CpinFUSIONControllers>(boardio::CpinFUSIONController::Factory());
    // A failed OpenAll fails the start, and so does a board count that differs from the number of
    // boards started.
    if (!boards_->OpenAll() || boards_->BoardCount() != static_cast<int>(boards.size())) {
        return false;
    }
    for (const auto& [key, board] : boards_->Boards()) {
        // The cast relies on the collection built from CpinFUSIONController::Factory holding
        // CpinFUSIONController objects.
        static_cast<boardio::CpinFUSIONController*>(board.get())->SetTiming(FastTiming());
    }
    return true;
}

// A linear search by serial; it returns nullptr when no board matches.
boardio::CpinFUSIONController* VboardTest::Board(const std::string& serial) {
    for (const auto& [key, board] : boards_->Boards()) {
        if (board->GetSerial() == serial) {
            return static_cast<boardio::CpinFUSIONController*>(board.get());
        }
    }
    return nullptr;
}

std::string VboardTest::Command(const std::string& line) {
    return vboard_->Command(line);
}

VboardState VboardTest::State(const std::string& serial) {
    // velt-vboard takes control lines and reports on different paths; a
    // request with an answer on the function pipe lets every report written
    // there before it arrive first.
    if (auto* board = boards_ ? Board(serial) : nullptr) {
        int port = 0;
        board->ReadPorts(&port);
    }
    const std::string json = Command("state " + serial);
    // On unparsable output the raw JSON is reported as a test failure, and a default state is
    // returned so the caller can go on.
    auto state = ParseVboardState(json);
    EXPECT_TRUE(state.has_value()) << json;
    return state.value_or(VboardState{});
}

// --- ScriptedBoard

ScriptedBoard::ScriptedBoard(FakeBoard& board, Answer answer)
    : board_(board), answer_(std::move(answer)), thread_(&ScriptedBoard::Serve, this) {}

// The stop flag is seen within one 20 ms receive wait, so the join returns promptly.
ScriptedBoard::~ScriptedBoard() {
    stop_.store(true);
    thread_.join();
}

// thread_ is declared after every member Serve uses, so those members are already initialized when
// the constructor starts the thread.
void ScriptedBoard::Serve() {
    while (!stop_.load()) {
        // The 20 ms wait bounds how long a stop request goes unnoticed.
        const auto request = board_.Receive(1, 20ms);
        if (!request) {
            continue;
        }
        {
            // Each request is recorded before its answers are sent, so once the host sees a reply,
            // the request is already in Requests().
            std::lock_guard<std::mutex> requests_guard(requests_lock_);
            requests_.push_back(*request);
        }
        // Answers are sent on pipe 1 in the order the Answer returns them.
        for (const Report& report : answer_(*request)) {
            board_.Send(1, report);
        }
    }
}

// Returns a copy taken under the lock.
std::vector<Report> ScriptedBoard::Requests() {
    std::lock_guard<std::mutex> requests_guard(requests_lock_);
    return requests_;
}

// --- FakeBoardTest

void FakeBoardTest::SetUp() {
    // Fake boards live in this folder, and the transport finds them through this variable.
    setenv("VELT_CDU_VBOARD_DIR", folder_.path().c_str(), 1);
}

void FakeBoardTest::TearDown() {
    // Teardown runs in order: the controller first, then the transport, then the fake boards.
    controller_.reset();
    boardio::CloseAllDevices();
    fakes_.clear();
}

FakeBoard& FakeBoardTest::AddBoard(const std::string& serial, std::uint16_t product_id) {
    FakeBoardSetup setup;
    setup.serial = serial;
    setup.product_id = product_id;
    // Boards are held by unique_ptr, so the returned reference stays valid when later boards grow
    // the vector.
    fakes_.push_back(std::make_unique<FakeBoard>(folder_.path(), setup));
    return *fakes_.back();
}

boardio::CpinFUSIONController& FakeBoardTest::OpenController(FakeBoard& board) {
    // Opens the transport, then waits until the host is connected on both pipe 0 and pipe 1. A
    // failed wait is recorded but does not stop the test.
    boardio::OpenAllDevices();
    EXPECT_TRUE(board.WaitForConnections(0, 1));
    EXPECT_TRUE(board.WaitForConnections(1, 1));
    controller_ = std::make_unique<boardio::CpinFUSIONController>();
    controller_->SetTiming(FastTiming());
    // Devices are numbered from 1 to DeviceCount. Each serial is compared as UTF-16 against the
    // board's serial, widened one char at a time.
    for (int i = 1; i <= boardio::DeviceCount(); ++i) {
        char16_t serial[boardio::kSerialNumberChars] = {};
        boardio::SerialNumber(boardio::DeviceAt(i), serial);
        if (std::u16string(serial) ==
            std::u16string(board.setup().serial.begin(), board.setup().serial.end())) {
            controller_->Attach(boardio::DeviceAt(i));
        }
    }
    // A null handle means no device matched. The expectation records this, and the controller is
    // returned anyway.
    EXPECT_NE(controller_->Handle(), nullptr);
    return *controller_;
}

std::vector<Report> FakeBoardTest::Drain(FakeBoard& board, int pipe,
                                         std::chrono::milliseconds wait) {
    std::vector<Report> reports;
    // Draining stops once a whole wait passes with no report, so a call always takes at least
    // `wait`.
    while (auto report = board.Receive(pipe, wait)) {
        reports.push_back(*report);
    }
    return reports;
}

// --- SwitchRecorder

int SwitchRecorder::Callback(const char* serial, int number, int state, void* self) {
    // self is the recorder registered along with the callback.
    auto* recorder = static_cast<SwitchRecorder*>(self);
    {
        std::lock_guard<std::mutex> calls_guard(recorder->calls_lock_);
        recorder->calls_.push_back({number, state});
        // The serial is overwritten on each call, so Serial() gives the latest one.
        recorder->serial_ = serial;
    }
    // Waiters are woken after the lock is released.
    recorder->calls_changed_.notify_all();
    // Answers 0 only for the stop_at_ number; with the default of -1, that happens only if the
    // callback gets number -1.
    return number == recorder->stop_at_ ? 0 : 1;
}

bool SwitchRecorder::WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> calls_guard(calls_lock_);
    // The predicate is checked again at the deadline, so the result says whether the count was
    // reached.
    return calls_changed_.wait_for(calls_guard, kPatience, [&] { return calls_.size() >= count; });
}

bool SwitchRecorder::WaitForCall(Call call) {
    std::unique_lock<std::mutex> calls_guard(calls_lock_);
    return calls_changed_.wait_for(calls_guard, kPatience, [&] {
        return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
    });
}

std::vector<SwitchRecorder::Call> SwitchRecorder::Calls() {
    std::lock_guard<std::mutex> calls_guard(calls_lock_);
    return calls_;
}

void SwitchRecorder::Clear() {
    std::lock_guard<std::mutex> calls_guard(calls_lock_);
    calls_.clear();
}

std::string SwitchRecorder::Serial() {
    std::lock_guard<std::mutex> calls_guard(calls_lock_);
    return serial_;
}

// --- SnapshotRecorder

int SnapshotRecorder::Callback(const char*, const boardio::KeyMatrixSnapshot* snapshot,
                               void* self) {
    auto* recorder = static_cast<SnapshotRecorder*>(self);
    {
        std::lock_guard<std::mutex> snapshots_guard(recorder->snapshots_lock_);
        if (recorder->snapshots_.empty()) {
            // Only the thread of the first snapshot is kept.
            recorder->first_thread_ = std::this_thread::get_id();
        }
        // A null snapshot is stored as mode -1 with the other fields value-initialized.
        recorder->snapshots_.push_back(snapshot != nullptr ? *snapshot
                                                           : boardio::KeyMatrixSnapshot{-1, {}});
    }
    recorder->snapshots_changed_.notify_all();
    return recorder->answer_;
}

bool SnapshotRecorder::WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> snapshots_guard(snapshots_lock_);
    return snapshots_changed_.wait_for(snapshots_guard, kPatience,
                                       [&] { return snapshots_.size() >= count; });
}

std::vector<boardio::KeyMatrixSnapshot> SnapshotRecorder::Snapshots() {
    std::lock_guard<std::mutex> snapshots_guard(snapshots_lock_);
    return snapshots_;
}

std::thread::id SnapshotRecorder::FirstCallThread() {
    std::lock_guard<std::mutex> snapshots_guard(snapshots_lock_);
    return first_thread_;
}

// --- BoardPeer

BoardPeer::BoardPeer(const std::vector<std::string>& args,
                     const std::vector<std::string>& environment)
    : process_(BOARD_PEER_PATH, args, ChildOptions{.environment = environment}) {}

BoardPeer::~BoardPeer() {
    process_.CloseInput();  // end of input ends the peer
    // Waits up to kPatience, given to the child process in milliseconds.
    process_.Wait(static_cast<int>(std::chrono::milliseconds(kPatience).count()));
}

std::string BoardPeer::ReadLine() {
    const auto line =
        process_.ReadLine(static_cast<int>(std::chrono::milliseconds(kPatience).count()));
    // When no line comes, Wait(0) tells whether the peer has ended, giving "(ended)", or is still
    // running, giving "(no answer)".
    return line.value_or(process_.Wait(0) ? "(ended)" : "(no answer)");
}

std::string BoardPeer::Command(const std::string& line) {
    // "(not sent)" when the line could not be written.
    return Send(line) ? ReadLine() : "(not sent)";
}

int BoardPeer::Wait() {
    // -1 when the peer has not ended within kPatience.
    return process_.Wait(static_cast<int>(std::chrono::milliseconds(kPatience).count()))
        .value_or(-1);
}

bool Eventually(const std::function<bool()>& condition) {
    // Polls every 5 ms until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return condition();
}

}  // namespace velt::test
