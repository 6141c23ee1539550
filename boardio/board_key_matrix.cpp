// Switching the board's key matrix on and off, and the reader that runs
// while it is on.

#include <mutex>

#include "boardio/cpinfusion_controller.h"
#include "key_matrix_reader.h"
#include "platform/named_objects.h"

namespace velt::boardio {
namespace {

constexpr std::uint16_t kWideProductId = 0x03EA;

}  // namespace

bool CpinFUSIONController::EnableKeyMatrix(bool on, SnapshotCallback snapshot,
                                           SwitchCallback on_switch, void* user_data, bool wide) {
    return on ? SwitchKeyMatrixOn(snapshot, on_switch, user_data, wide) : SwitchKeyMatrixOff();
}

bool CpinFUSIONController::EnableKeyMatrix(bool on, SwitchCallback on_switch, void* user_data,
                                           bool wide) {
    return EnableKeyMatrix(on, nullptr, on_switch, user_data, wide);
}

bool CpinFUSIONController::EnableKeyMatrix(bool on, SnapshotCallback snapshot, void* user_data,
                                           bool wide) {
    return EnableKeyMatrix(on, snapshot, nullptr, user_data, wide);
}

bool CpinFUSIONController::EnableKeyMatrix(bool on) {
    return on ? false : EnableKeyMatrix(false, nullptr, nullptr, nullptr, true);
}

bool CpinFUSIONController::SwitchKeyMatrixOn(SnapshotCallback snapshot, SwitchCallback on_switch,
                                             void* user_data, bool wide) {
    if (key_matrix_enabled_.load() || (snapshot == nullptr && on_switch == nullptr)) {
        return false;
    }
    EmptyQueue(kReportClassKeyMatrix);
    const int mode = wide && GetProductId() == kWideProductId ? kKeyMatrixWide : kKeyMatrixNarrow;
    if (!WriteKeyMatrixMode(mode)) {
        return false;
    }
    // Without a reader the matrix still counts as on, as the board reports.
    StartKeyMatrixReader(snapshot, on_switch, user_data);
    key_matrix_enabled_.store(true);
    return true;
}

bool CpinFUSIONController::SwitchKeyMatrixOff() {
    if (!key_matrix_enabled_.load()) {
        return false;
    }
    StopKeyMatrixReader();
    EmptyQueue(kReportClassKeyMatrix);
    if (!WriteKeyMatrixMode(kKeyMatrixOff)) {
        return false;
    }
    key_matrix_enabled_.store(false);
    return true;
}

bool CpinFUSIONController::WriteKeyMatrixMode(int mode) {
    key_matrix_mode_.store(mode);
    const FunctionReport request{kKeyModeId, static_cast<std::uint8_t>(mode)};
    if (Write(kFunctionPipe, request.data(), kFunctionReportLength) !=
        static_cast<int>(kFunctionReportLength)) {
        MappedError();
        return false;
    }
    return true;
}

bool CpinFUSIONController::StartKeyMatrixReader(SnapshotCallback snapshot, SwitchCallback on_switch,
                                                void* user_data) {
    KeyMatrixReader* reader = nullptr;
    {
        // In place before it starts, so that a callback can already stop it.
        std::lock_guard<std::mutex> reader_guard(reader_lock_);
        reader_ = std::make_unique<KeyMatrixReader>(*this, snapshot, on_switch, user_data);
        reader = reader_.get();
    }
    return reader->Start();
}

void CpinFUSIONController::StopKeyMatrixReader() {
    std::unique_ptr<KeyMatrixReader> stopping;
    {
        std::lock_guard<std::mutex> reader_guard(reader_lock_);
        if (reader_ && reader_->OnReaderThread()) {
            // A callback cannot wait for its own thread: the reader ends after
            // the callback returns and is joined by the next stop.
            reader_->Stop();
            return;
        }
        stopping = std::move(reader_);
    }
    if (stopping) {
        stopping->Stop();
    }
    EmptyQueue(kReportClassKeyMatrix);
}

bool CpinFUSIONController::RequestKeyMatrixRefresh(std::string_view serial) {
    return platform::NamedEvent::SetByName(RefreshEventName(serial));
}

}  // namespace velt::boardio
