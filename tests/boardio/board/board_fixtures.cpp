#include "board_fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velt::test {
namespace {

using namespace std::chrono_literals;

// The numbers of the JSON array that follows "key": in `json`, with nested
// arrays flattened into `rows` when given.
std::optional<std::vector<int>> JsonNumbers(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":[");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::vector<int> numbers;
    int depth = 0;
    std::size_t i = json.find('[', at);
    std::string digits;
    for (; i < json.size(); ++i) {
        const char c = json[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        if (!digits.empty()) {
            numbers.push_back(std::atoi(digits.c_str()));
            digits.clear();
        }
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        if (depth == 0) {
            return numbers;
        }
    }
    return std::nullopt;
}

std::optional<std::string> JsonScalar(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto start = at + key.size() + 3;
    const auto end = json.find_first_of(",}", start);
    return json.substr(start, end - start);
}

}  // namespace

boardio::BoardTiming FastTiming() {
    boardio::BoardTiming timing;
    timing.reader_start_pause = 10ms;
    timing.watcher_end_wait = 20ms;
    timing.watcher_refresh_wait = 20ms;
    timing.global_lock_retry = 20ms;
    timing.global_lock_settle = 1ms;
    return timing;
}

std::optional<VboardState> ParseVboardState(const std::string& json) {
    VboardState state;
    const auto ports = JsonNumbers(json, "ports");
    const auto rows = JsonNumbers(json, "matrix_rows");
    const auto channels = JsonNumbers(json, "chip_channels");
    const auto keys = JsonNumbers(json, "keys_down");
    const auto matrix_on = JsonScalar(json, "matrix_on");
    const auto i2c_on = JsonScalar(json, "i2c_on");
    const auto key_mode = JsonScalar(json, "key_mode");
    if (!ports || !rows || rows->size() != 32 || !channels || !keys || !matrix_on || !i2c_on || !key_mode) {
        return std::nullopt;
    }
    state.ports = *ports;
    for (std::size_t row = 0; row < 8; ++row) {
        state.matrix_rows.emplace_back(rows->begin() + static_cast<long>(row * 4),
                                       rows->begin() + static_cast<long>(row * 4 + 4));
    }
    state.chip_channels = *channels;
    state.keys_down = *keys;
    state.matrix_on = *matrix_on == "true";
    state.i2c_on = *i2c_on == "true";
    state.key_mode = std::atoi(key_mode->c_str());
    return state;
}

// --- VboardTest

void VboardTest::TearDown() {
    boards_.reset();
    vboard_.reset();
}

bool VboardTest::StartBoards(const std::vector<std::string>& boards,
                             const std::vector<std::string>& before_open) {
    setenv("VELT_CDU_VBOARD_DIR", folder_.path().c_str(), 1);
    vboard_ = std::make_unique<VboardRunner>(folder_.path(), boards);
    if (!vboard_->Started() || !WaitForDescriptors(folder_.path(), boards.size())) {
        return false;
    }
    for (const auto& line : before_open) {
        if (Command(line) != "ok") {
            return false;
        }
    }
    boards_ = std::make_unique<boardio::CpinFUSIONControllers>(boardio::CpinFUSIONController::Factory());
    if (!boards_->OpenAll() || boards_->BoardCount() != static_cast<int>(boards.size())) {
        return false;
    }
    for (const auto& [key, board] : boards_->Boards()) {
        static_cast<boardio::CpinFUSIONController*>(board.get())->SetTiming(FastTiming());
    }
    return true;
}

boardio::CpinFUSIONController* VboardTest::Board(const std::string& serial) {
    for (const auto& [key, board] : boards_->Boards()) {
        if (board->GetSerial() == serial) {
            return static_cast<boardio::CpinFUSIONController*>(board.get());
        }
    }
    return nullptr;
}

std::string VboardTest::Command(const std::string& line) { return vboard_->Command(line); }

VboardState VboardTest::State(const std::string& serial) {
    // velt-vboard takes control lines and reports on different paths; a
    // request with an answer on the function pipe lets every report written
    // there before it arrive first.
    if (auto* board = boards_ ? Board(serial) : nullptr) {
        int port = 0;
        board->ReadPorts(&port);
    }
    const std::string json = Command("state " + serial);
    auto state = ParseVboardState(json);
    EXPECT_TRUE(state.has_value()) << json;
    return state.value_or(VboardState{});
}

// --- ScriptedBoard

ScriptedBoard::ScriptedBoard(FakeBoard& board, Answer answer)
    : board_(board), answer_(std::move(answer)), thread_(&ScriptedBoard::Serve, this) {}

ScriptedBoard::~ScriptedBoard() {
    stop_.store(true);
    thread_.join();
}

void ScriptedBoard::Serve() {
    while (!stop_.load()) {
        const auto request = board_.Receive(1, 20ms);
        if (!request) {
            continue;
        }
        {
            std::lock_guard<std::mutex> requests_guard(requests_lock_);
            requests_.push_back(*request);
        }
        for (const Report& report : answer_(*request)) {
            board_.Send(1, report);
        }
    }
}

std::vector<Report> ScriptedBoard::Requests() {
    std::lock_guard<std::mutex> requests_guard(requests_lock_);
    return requests_;
}

// --- FakeBoardTest

void FakeBoardTest::SetUp() { setenv("VELT_CDU_VBOARD_DIR", folder_.path().c_str(), 1); }

void FakeBoardTest::TearDown() {
    controller_.reset();
    boardio::CloseAllDevices();
    fakes_.clear();
}

FakeBoard& FakeBoardTest::AddBoard(const std::string& serial, std::uint16_t product_id) {
    FakeBoardSetup setup;
    setup.serial = serial;
    setup.product_id = product_id;
    fakes_.push_back(std::make_unique<FakeBoard>(folder_.path(), setup));
    return *fakes_.back();
}

boardio::CpinFUSIONController& FakeBoardTest::OpenController(FakeBoard& board) {
    boardio::OpenAllDevices();
    EXPECT_TRUE(board.WaitForConnections(0, 1));
    EXPECT_TRUE(board.WaitForConnections(1, 1));
    controller_ = std::make_unique<boardio::CpinFUSIONController>();
    controller_->SetTiming(FastTiming());
    for (int i = 1; i <= boardio::DeviceCount(); ++i) {
        char16_t serial[boardio::kSerialNumberChars] = {};
        boardio::SerialNumber(boardio::DeviceAt(i), serial);
        if (std::u16string(serial) == std::u16string(board.setup().serial.begin(), board.setup().serial.end())) {
            controller_->Attach(boardio::DeviceAt(i));
        }
    }
    EXPECT_NE(controller_->Handle(), nullptr);
    return *controller_;
}

std::vector<Report> FakeBoardTest::Drain(FakeBoard& board, int pipe, std::chrono::milliseconds wait) {
    std::vector<Report> reports;
    while (auto report = board.Receive(pipe, wait)) {
        reports.push_back(*report);
    }
    return reports;
}

// --- SwitchRecorder

int SwitchRecorder::Callback(const char* serial, int number, int state, void* self) {
    auto* recorder = static_cast<SwitchRecorder*>(self);
    {
        std::lock_guard<std::mutex> calls_guard(recorder->calls_lock_);
        recorder->calls_.push_back({number, state});
        recorder->serial_ = serial;
    }
    recorder->calls_changed_.notify_all();
    return number == recorder->stop_at_ ? 0 : 1;
}

bool SwitchRecorder::WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> calls_guard(calls_lock_);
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

int SnapshotRecorder::Callback(const char*, const boardio::KeyMatrixSnapshot* snapshot, void* self) {
    auto* recorder = static_cast<SnapshotRecorder*>(self);
    {
        std::lock_guard<std::mutex> snapshots_guard(recorder->snapshots_lock_);
        if (recorder->snapshots_.empty()) {
            recorder->first_thread_ = std::this_thread::get_id();
        }
        recorder->snapshots_.push_back(snapshot != nullptr ? *snapshot : boardio::KeyMatrixSnapshot{-1, {}});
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

BoardPeer::BoardPeer(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> texts = {BOARD_PEER_PATH};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('=') + 1);
        if (std::none_of(environment.begin(), environment.end(),
                         [&name](const std::string& given) { return given.starts_with(name); })) {
            variables.push_back(variable);
        }
    }
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
}

BoardPeer::~BoardPeer() {
    close(to_child_);  // end of input ends the peer
    if (Wait() == -1) {
        Kill();
    }
    close(from_child_);
}

bool BoardPeer::Send(const std::string& line) {
    const std::string text = line + "\n";
    return write(to_child_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string BoardPeer::ReadLine() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{from_child_, POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return "(no answer)";
        }
        char chunk[256];
        const ssize_t n = read(from_child_, chunk, sizeof chunk);
        if (n <= 0) {
            return "(ended)";
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string BoardPeer::Command(const std::string& line) {
    return Send(line) ? ReadLine() : "(not sent)";
}

void BoardPeer::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

int BoardPeer::Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

}  // namespace velt::test
