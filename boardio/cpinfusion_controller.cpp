// The board object: construction, report reads and writes, the board lock
// between processes, the object names, shutdown.

#include "boardio/cpinfusion_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "key_matrix_reader.h"
#include "platform/file_lock.h"
#include "platform/named_objects.h"

namespace velt::boardio {
namespace {

constexpr const char* kI2CMarkerTail = "{42B78B09-C529-42c0-B5C5-8D9C65ADEE24}";
constexpr const char* kBoardInfoTail = "{B0BA7E7B-3E64-4bf7-ADB8-0B6C9D528DF6}";
constexpr const char* kWatcherEndTail = "pinFUSION Thread - {04B7BC2B-1CCA-406a-98C3-6971DB8EEDB8}";
constexpr const char* kRefreshTail = "pinFUSION Event - {B2B7F5A1-234B-4cbd-930C-F0465879E0C6}";

}  // namespace

int ReportClassOf(std::uint8_t report_id) {
    switch (report_id) {
        case kI2CEnableId:
        case kI2CWriteId:
        case kI2CReadId:
            return kReportClassI2C;
        case kKeyModeId:
        case kKeyGroupId:
        case kKeyLowRows4To7Id:
        case kKeyHighRows0To3Id:
        case kKeyHighRows4To7Id:
            return kReportClassKeyMatrix;
        case kPortStateId:
            return kReportClassPortState;
        case kLedMatrixEnableId:
        case kLedMatrixRowId:
            return kReportClassLedMatrix;
        case kPortWriteId:
            return 8;
        // Functions of the board that this layer does not use.
        case 0x04:
        case 0x05:
        case 0x06:
            return 2;
        case 0x08:
        case 0x09:
            return 3;
        case 0x0C:
            return 6;
        default:
            return 0;
    }
}

CpinFUSIONController::CpinFUSIONController() {
    for (auto& pair : board_type_cache_) {
        pair = {-1, -1};
    }
}

CpinFUSIONController::~CpinFUSIONController() {
    Shutdown();
    std::lock_guard<std::mutex> handles_guard(named_handles_lock_);
    claim_.reset();
    board_claim_.reset();
}

CpinFUSIONControllers::BoardFactory CpinFUSIONController::Factory() {
    return [] { return std::make_unique<CpinFUSIONController>(); };
}

void CpinFUSIONController::SetTiming(const BoardTiming& timing) {
    timing_ = timing;
}

// --- Reports

int CpinFUSIONController::Write(std::uint32_t pipe, const void* report, std::uint32_t length) {
    // Hardware faults cannot be trapped here; the call is forwarded.
    return static_cast<int>(WriteReports(Handle(), pipe, report, length));
}

std::uint32_t CpinFUSIONController::MappedError() {
    std::uint32_t error = LastError();
    if (error == kErrorInvalidParameter) {
        error = kErrorDeviceNotPresent;
    } else if (error == kErrorSuccess) {
        error = kErrorTimeout;  // a short transfer that the transport did not explain
    }
    SetLastError(error);
    return error;
}

void CpinFUSIONController::EmptyQueue(int report_class) {
    std::lock_guard<std::mutex> queues_guard(queues_lock_);
    queues_[static_cast<std::size_t>(report_class - 1)].clear();
}

// Until the key matrix reader sets it, the transport waits for ever; a board
// that never answers must not hold a request for ever.
void CpinFUSIONController::EnsureReadTimeout() {
    if (!read_timeout_set_.exchange(true)) {
        SetReadTimeout(Handle(), kBoardReadTimeoutMs);
    }
}

int CpinFUSIONController::ReadWithQueue(int report_class, std::uint32_t pipe, void* buffer,
                                        std::uint32_t length) {
    return ReadQueued(report_class, pipe, buffer, length, std::nullopt);
}

int CpinFUSIONController::ReadQueued(
    int report_class, std::uint32_t pipe, void* buffer, std::uint32_t length,
    std::optional<std::chrono::steady_clock::time_point> pause_end) {
    using Clock = std::chrono::steady_clock;
    if (report_class < 1 || report_class > kReportClassCount) {
        return -1;
    }
    length = std::min(length, kFunctionReportLength);
    EnsureReadTimeout();
    const bool key_reports = report_class == kReportClassKeyMatrix;
    if (!key_reports) {
        pause_end.reset();  // replies are waited for in read timeout steps
    }
    constexpr auto kKeyReadTimeout = std::chrono::milliseconds(kBoardReadTimeoutMs);
    // Key reports are polled for one read timeout, counted from the end of
    // the pause; replies are waited for.
    const auto now = Clock::now();
    auto deadline = key_reports ? std::max(now, pause_end.value_or(now)) + kKeyReadTimeout
                                : now + timing_.reply_timeout;
    auto hand_over = [&pause_end] {
        if (pause_end && Clock::now() < *pause_end) {
            std::this_thread::sleep_until(*pause_end);
        }
        return static_cast<int>(kFunctionReportLength);
    };
    std::uint64_t shutdowns = 0;
    {
        std::lock_guard<std::mutex> queues_guard(queues_lock_);
        shutdowns = shutdowns_;
    }
    // Another caller's report never ends this wait: only one of our class,
    // the timeout, or Shutdown does.
    std::uint32_t last_count = 0;
    for (;;) {
        switch (WaitForPipe(report_class, buffer, length, deadline, shutdowns)) {
            case PipeTurn::kTakenFromQueue:
                return hand_over();
            case PipeTurn::kTimedOut:
                SetLastError(kErrorTimeout);
                return 0;
            case PipeTurn::kShutDown:
                return static_cast<int>(last_count);
            case PipeTurn::kRead:
                break;
        }
        FunctionReport report{};
        const std::uint32_t count =
            pause_end
                ? ReadReportsUntil(Handle(), pipe, report.data(), kFunctionReportLength, deadline)
                : ReadReports(Handle(), pipe, report.data(), kFunctionReportLength);
        const std::uint32_t error = LastError();
        const bool mine = ReleasePipe(report, count, report_class);
        last_count = count;
        SetLastError(error);
        if (count == 0 && error == kErrorInvalidParameter && !IsKnownDevice(Handle())) {
            SetLastError(kErrorDeviceNotPresent);
        }
        if (mine) {
            if (buffer != nullptr) {
                std::memcpy(buffer, report.data(), length);
            }
            return hand_over();
        }
        if (count != 0 && count != kFunctionReportLength) {
            return static_cast<int>(count);
        }
        if (count == 0 && (key_reports || LastError() == kErrorDeviceNotPresent)) {
            return 0;
        }
        if (!key_reports && Clock::now() >= deadline) {
            SetLastError(kErrorTimeout);
            return 0;
        }
        if (pause_end) {
            // Another class's report ended that read; the next has a whole
            // timeout, as every read has.
            deadline = std::max(Clock::now(), *pause_end) + kKeyReadTimeout;
        }
        if (ShutDownSince(shutdowns)) {
            return static_cast<int>(last_count);
        }
    }
}

bool CpinFUSIONController::ShutDownSince(std::uint64_t shutdowns) {
    std::lock_guard<std::mutex> queues_guard(queues_lock_);
    return shutdowns_ != shutdowns;
}

// One thread at a time reads the pipe and sorts what arrives into the class
// queues; the others wait until it has queued their report or let go, so a
// reply that the key matrix reader happens to read reaches its waiter at once.
CpinFUSIONController::PipeTurn CpinFUSIONController::WaitForPipe(
    int report_class, void* buffer, std::uint32_t length,
    std::chrono::steady_clock::time_point deadline, std::uint64_t shutdowns) {
    auto& queue = queues_[static_cast<std::size_t>(report_class - 1)];
    std::unique_lock<std::mutex> queues_guard(queues_lock_);
    for (;;) {
        if (shutdowns_ != shutdowns) {
            return PipeTurn::kShutDown;
        }
        if (!queue.empty()) {
            if (buffer != nullptr) {
                std::memcpy(buffer, queue.front().data(), length);
            }
            queue.pop_front();
            return PipeTurn::kTakenFromQueue;
        }
        if (!pipe_reading_) {
            pipe_reading_ = true;
            return PipeTurn::kRead;
        }
        if (report_sorted_.wait_until(queues_guard, deadline) == std::cv_status::timeout &&
            queue.empty() && pipe_reading_) {
            return PipeTurn::kTimedOut;
        }
    }
}

// Gives the pipe back and files what was read: true when it is a report of
// `report_class` (the caller takes it); other classes are queued.
bool CpinFUSIONController::ReleasePipe(const FunctionReport& report, std::uint32_t count,
                                       int report_class) {
    bool mine = false;
    {
        std::lock_guard<std::mutex> queues_guard(queues_lock_);
        pipe_reading_ = false;
        if (count == kFunctionReportLength) {
            const int found = ReportClassOf(report[0]);
            if (found == report_class) {
                mine = true;
            } else if (found != 0) {
                queues_[static_cast<std::size_t>(found - 1)].push_back(report);
            }
        }
    }
    report_sorted_.notify_all();
    return mine;
}

// --- The board lock between processes

// The lock is taken on the board's own file (its hidraw node, a virtual
// board's descriptor), so that it holds between processes whose runtime
// folders differ. Only where that file cannot be opened for writing does the
// named lock in the runtime folder stand in.
std::uint32_t CpinFUSIONController::Lock() {
    const std::string path = BoardLockPath(Handle());
    const std::string name = LockName();
    std::lock_guard<std::mutex> handles_guard(named_handles_lock_);
    if (claim_ || board_claim_) {
        return kErrorLocked;
    }
    auto outcome = platform::FileLock::Outcome::kUnavailable;
    if (!path.empty()) {
        board_claim_ = platform::FileLock::TryTake(
            path, &outcome, platform::FileLock::Mode::kExclusive, kBoardLockSlot);
    }
    if (board_claim_) {
        return 0;
    }
    if (outcome == platform::FileLock::Outcome::kHeldElsewhere ||
        (!path.empty() && platform::FileLock::IsHeld(path, kBoardLockSlot).value_or(false))) {
        return kErrorAlreadyExists;
    }
    std::string error;
    claim_ = platform::NamedMutex::CreateNew(name, &error);
    if (!claim_) {
        return error.empty() ? kErrorAlreadyExists : kErrorAccessDenied;
    }
    claim_->TryLock();  // created owned
    return 0;
}

bool CpinFUSIONController::IsLocked() {
    const std::string path = BoardLockPath(Handle());
    const std::string name = LockName();
    {
        std::lock_guard<std::mutex> handles_guard(named_handles_lock_);
        if (claim_ || board_claim_) {
            return true;
        }
    }
    return (!path.empty() && platform::FileLock::IsHeld(path, kBoardLockSlot).value_or(false)) ||
           platform::NamedMutex::Exists(name);
}

// --- Shutdown

void CpinFUSIONController::Shutdown() {
    {
        std::lock_guard<std::mutex> queues_guard(queues_lock_);
        ++shutdowns_;
    }
    report_sorted_.notify_all();
    if (IsKnownDevice(Handle())) {
        EnableLEDMatrix(false);
    }
    StopKeyMatrixReader();
    key_matrix_enabled_.store(false);
    std::lock_guard<std::mutex> handles_guard(named_handles_lock_);
    i2c_marker_.reset();
    i2c_board_marker_.reset();
    board_info_memory_.reset();
}

// --- Names

std::string CpinFUSIONController::SerialText() {
    char serial[kSerialNumberChars];
    GetSerialText(serial);
    return serial;
}

std::string CpinFUSIONController::LockName() {
    char name[64];
    std::snprintf(name, sizeof name, "%x-%s:Locked", GetProductId(), SerialText().c_str());
    return name;
}

std::string CpinFUSIONController::MakeObjectName(std::string_view tail) {
    char head[32];
    std::snprintf(head, sizeof head, "%X-%s:", GetProductId(), SerialText().c_str());
    return head + std::string(tail);
}

std::string CpinFUSIONController::I2CMarkerName() {
    return MakeObjectName(kI2CMarkerTail);
}
std::string CpinFUSIONController::BoardInfoName() {
    return MakeObjectName(kBoardInfoTail);
}
std::string CpinFUSIONController::GlobalLockName() {
    return "GlobalLock:" + SerialText();
}

std::string CpinFUSIONController::KeyMatrixStartEventName(std::string_view serial) {
    return "KeyMatrixReadThreadStartEvent-" + std::string(serial);
}

std::string CpinFUSIONController::WatcherEndEventName(std::string_view serial) {
    return std::string(serial) + ":" + kWatcherEndTail;
}

std::string CpinFUSIONController::RefreshEventName(std::string_view serial) {
    return std::string(serial) + ":" + kRefreshTail;
}

}  // namespace velt::boardio
