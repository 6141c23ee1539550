#include "key_matrix_reader.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

namespace velt::boardio {
namespace {

// Bytes 1..4 of `report` into the low or high bytes of rows first..first+3.
void TakeRowBytes(const FunctionReport& report, int first, bool high,
                  std::array<std::uint16_t, 8>* rows) {
    for (int i = 0; i < 4; ++i) {
        std::uint16_t& row = (*rows)[static_cast<std::size_t>(first + i)];
        const std::uint16_t byte = report[kKeyRowsOffset + static_cast<std::size_t>(i)];
        row = high ? static_cast<std::uint16_t>((row & 0x00FF) | (byte << 8))
                   : static_cast<std::uint16_t>((row & 0xFF00) | byte);
    }
}

int Milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(duration.count());
}

}  // namespace

KeyMatrixReader::KeyMatrixReader(CpinFUSIONController& board, SnapshotCallback snapshot,
                                 SwitchCallback on_switch, void* user_data)
    : board_(board),
      snapshot_(snapshot),
      on_switch_(snapshot != nullptr ? nullptr : on_switch),
      user_data_(user_data),
      timing_(board.Timing()) {}

KeyMatrixReader::~KeyMatrixReader() {
    Stop();
}

bool KeyMatrixReader::Start() {
    running_.store(true);
    serial_ = board_.GetSerial();
    start_event_ = platform::NamedEvent::Create(
        CpinFUSIONController::KeyMatrixStartEventName(serial_), platform::EventReset::kManual);
    if (!start_event_) {
        running_.store(false);
        return false;
    }
    start_event_->Reset();
    if (snapshot_ != nullptr) {
        CallSnapshot(nullptr);
    } else {
        CallSwitch(0, 1);
    }
    start_mode_ = board_.KeyMatrixMode();
    if (!thread_.Start([this](platform::Event&) { Run(); })) {
        running_.store(false);
        start_event_.reset();
        return false;
    }
    start_event_->Wait(platform::kInfinite);
    return true;
}

void KeyMatrixReader::Stop() {
    running_.store(false);
    thread_.RequestStop();
    // On the reader itself, asked first: its handle may not have reached us yet.
    if (!OnReaderThread() && thread_.Running()) {
        thread_.Join();
        // The reader may still be setting it when the starter wakes, so it
        // lives until the reader has ended.
        start_event_.reset();
    }
}

void KeyMatrixReader::Run() {
    start_event_->Set();
    SetReadTimeout(board_.Handle(), kBoardReadTimeoutMs);
    auto end_event = platform::NamedEvent::Create(
        CpinFUSIONController::WatcherEndEventName(serial_), platform::EventReset::kAuto);
    // Without a watcher there are no refresh requests; the reader works on.
    if (end_event) {
        watcher_.Start([this, serial = serial_](platform::Event&) { Watch(serial); });
    }
    Pause(timing_.reader_start_pause);
    ReadGroups();
    if (end_event) {
        end_event->Set();
    }
    watcher_.Join();
}

void KeyMatrixReader::ReadGroups() {
    std::unique_lock<std::recursive_mutex> group_lock(board_.exchange_lock_, std::defer_lock);
    refresh_requested_.store(true);
    bool first = true;
    bool out_of_step = false;
    Rows rows{};
    // After a read that brought nothing the reader pauses before the next.
    // The pause is slept as part of the next read's wait: one wake-up instead
    // of two for every idle read, and still no key report taken before the
    // pause is over.
    std::optional<std::chrono::steady_clock::time_point> pause_end;
    while (running_.load()) {
        if (refresh_requested_.exchange(false)) {
            if (pause_end) {  // the request goes out after the pause, as every read does
                PauseUntil(*pause_end);
                pause_end.reset();
            }
            if (!group_lock.owns_lock()) {
                group_lock.lock();
            }
            const FunctionReport request{kKeyGroupId};
            board_.Write(kFunctionPipe, request.data(), kFunctionReportLength);
            first = true;
        }
        // Waiting for keys does not hold the board: other exchanges (I2C,
        // ports) go on meanwhile, their replies sorted into their own queues.
        // Once a group has begun, it is read whole before they go on.
        FunctionReport report{};
        const int count = board_.ReadQueued(kReportClassKeyMatrix, kFunctionPipe, report.data(),
                                            kFunctionReportLength, pause_end);
        pause_end.reset();
        if (count == static_cast<int>(kFunctionReportLength)) {
            if (!group_lock.owns_lock()) {
                group_lock.lock();
            }
            if (TakeGroupReport(report, &out_of_step, &rows)) {
                group_lock.unlock();
                Deliver(rows, &first);
            }
            // Within a group the rest is on its way, and a read blocks until
            // it comes: a pause would only delay the key.
            continue;
        }
        if (group_lock.owns_lock()) {
            group_lock.unlock();
        }
        if (count == 0 && LastError() == kErrorDeviceNotPresent) {
            running_.store(false);
        }
        pause_end = std::chrono::steady_clock::now() + timing_.reader_idle_pause;
    }
}

bool KeyMatrixReader::TakeGroupReport(const FunctionReport& report, bool* out_of_step, Rows* rows) {
    switch (report[kReportIdByte]) {
        case kKeyGroupId:
            TakeRowBytes(report, 0, false, rows);
            *out_of_step = false;
            return true;
        case kKeyLowRows4To7Id:
            TakeRowBytes(report, 4, false, rows);
            return false;
        case kKeyHighRows0To3Id:
        case kKeyHighRows4To7Id:
            // High bytes after a report that does not belong wait for the next group.
            if (!*out_of_step) {
                TakeRowBytes(report, report[kReportIdByte] == kKeyHighRows0To3Id ? 0 : 4, true,
                             rows);
            }
            return false;
        default:
            *out_of_step = true;
            return false;
    }
}

void KeyMatrixReader::Watch(std::string serial) {
    auto end_event = platform::NamedEvent::Create(CpinFUSIONController::WatcherEndEventName(serial),
                                                  platform::EventReset::kAuto);
    if (!end_event) {
        return;
    }
    auto refresh_event = platform::NamedEvent::Create(
        CpinFUSIONController::RefreshEventName(serial), platform::EventReset::kAuto);
    for (;;) {
        if (end_event->Wait(Milliseconds(timing_.watcher_end_wait))) {
            return;
        }
        if (!refresh_event) {
            continue;
        }
        // The end is seen here too, so the reader never waits out a refresh wait.
        const int signalled = platform::WaitForAny({refresh_event.get(), end_event.get()},
                                                   Milliseconds(timing_.watcher_refresh_wait));
        if (signalled == 0) {
            refresh_requested_.store(true);
        } else if (signalled == 1) {
            return;
        }
    }
}

void KeyMatrixReader::Deliver(const Rows& rows, bool* first) {
    if (snapshot_ != nullptr) {
        KeyMatrixSnapshot snapshot{start_mode_, {}};
        std::copy(rows.begin(), rows.end(), snapshot.rows);
        if (CallSnapshot(&snapshot) == 0) {
            running_.store(false);
        }
        return;
    }
    DeliverSwitches(rows, first);
}

void KeyMatrixReader::DeliverSwitches(const Rows& rows, bool* first) {
    if (!*first && rows == previous_) {
        return;
    }
    int go_on = 1;
    const bool wide = board_.KeyMatrixMode() == kKeyMatrixWide;
    for (int half = 0; half < (wide ? 2 : 1) && go_on == 1; ++half) {
        const int shift = half * 8;
        for (int row = 0; row < kKeyMatrixRows && go_on == 1; ++row) {
            const int now = (rows[static_cast<std::size_t>(row)] >> shift) & 0xFF;
            const int before = (previous_[static_cast<std::size_t>(row)] >> shift) & 0xFF;
            if (!*first && now == before) {
                continue;
            }
            for (int bit = 0; bit < 8 && go_on == 1; ++bit) {
                const int state = (now >> bit) & 1;
                if (*first || state != ((before >> bit) & 1)) {
                    go_on = CallSwitch(half * 64 + row * 8 + bit + 1, state);
                }
            }
        }
    }
    if (*first) {
        *first = false;
        CallSwitch(0, 0);
    }
    previous_ = rows;
    if (go_on == 0) {
        running_.store(false);
    }
}

int KeyMatrixReader::CallSnapshot(const KeyMatrixSnapshot* snapshot) {
    try {
        return snapshot_(serial_.c_str(), snapshot, user_data_);
    } catch (...) {
        return 1;
    }
}

int KeyMatrixReader::CallSwitch(int number, int state) {
    try {
        return on_switch_(serial_.c_str(), number, state, user_data_);
    } catch (...) {
        return 1;
    }
}

void KeyMatrixReader::Pause(std::chrono::milliseconds duration) {
    thread_.StopEvent().Wait(Milliseconds(duration));
}

void KeyMatrixReader::PauseUntil(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() > 0) {
        Pause(left);
    }
}

}  // namespace velt::boardio
