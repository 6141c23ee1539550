#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "boardio/lighting_chip.h"
#include "common/log_writer.h"
#include "platform/named_objects.h"
#include "platform/owned_thread.h"

namespace velt::platform {
class Dispatcher;
}
namespace velt::boardio {
class CpinFUSIONController;
}

class CVELTCDUDlg;

// One opened board. A "331A" board's entry owns its brightness thread: the
// thread only ever runs while the entry exists, and the destructor stops and
// joins it if CloseBoards has not.
class BoardEntry {
public:
    BoardEntry(velt::boardio::CpinFUSIONController* board, CVELTCDUDlg* dialog)
        : controller(board), owner(dialog) {}
    BoardEntry(const BoardEntry&) = delete;
    BoardEntry& operator=(const BoardEntry&) = delete;

    // Starts BrightnessThreadProc on this entry; throws std::runtime_error
    // when no thread can be started.
    void StartBrightnessThread();
    // Asks the thread to stop and waits up to 5 s for it, then (logged) for
    // as long as it takes: it uses this entry. The waits run requests sent to
    // the window thread through `dispatcher` when there is one.
    void StopBrightnessThread(velt::platform::Dispatcher* dispatcher, LogWriter& log);
    bool HasBrightnessThread() const { return brightness_thread_.Running(); }

    static void BrightnessThreadProc(BoardEntry* entry);

    velt::boardio::CpinFUSIONController* controller = nullptr;  // owned by the collection
    std::string board_type;
    int32_t reserved = 0;
    // The brightness thread uses the chip while the window thread may
    // replace it.
    std::mutex chip_lock;  // guards chip
    std::unique_ptr<velt::boardio::LightingChip> chip;
    CVELTCDUDlg* owner = nullptr;
    std::atomic<int32_t> backlight_mode{0};
    // The brightness thread's last good reading, -1 before the first: a chip
    // made in automatic mode starts at it rather than waiting for the knob.
    std::atomic<int32_t> last_level{-1};

private:
    // Set by the thread as it ends, so that the window thread can wait for
    // it while running sent requests, and join only then.
    velt::platform::Event brightness_thread_ended_{velt::platform::EventReset::kManual};
    velt::platform::OwnedThread brightness_thread_;  // last: stopped first
};
