/*
 * Starts and stops a board entry's brightness thread, and holds that thread's polling loop.
 * StartBrightnessThread clears a manual-reset event; an RAII notice then sets it whenever the
 * thread body ends. StopBrightnessThread asks the thread to stop and waits on that event, running
 * the window thread's sent requests when a dispatcher is given. It joins the thread only after the
 * event is set. The loop reads the sensor, reports changed levels to the dialog and drives channel
 * 0 of the entry's chip under chip_lock.
 */
#include "core/board_entry.h"

#include <stdexcept>

#include "boardio/brightness_sensor.h"
#include "boardio/cpinfusion_controller.h"
#include "core/main_dialog.h"
#include "platform/dispatcher.h"

namespace {

constexpr int kBrightnessStopWaitMs = 5000;

// Tells the window thread that the brightness thread is done with its entry,
// however its body ends.
class EndedNotice {
public:
    explicit EndedNotice(velt::platform::Event& ended) : ended_(ended) {}
    ~EndedNotice() { ended_.Set(); }
    EndedNotice(const EndedNotice&) = delete;
    EndedNotice& operator=(const EndedNotice&) = delete;

private:
    velt::platform::Event& ended_;
};

}  // namespace

void BoardEntry::StartBrightnessThread() {
    std::string error = "no event to tell its end";
    // A negative wait descriptor means the event does not exist. The thread is then not started,
    // because StopBrightnessThread could not wait for it.
    if (brightness_thread_ended_.WaitFd() >= 0) {
        brightness_thread_ended_.Reset();
        if (brightness_thread_.Start(
                [this](velt::platform::Event&) {
                    EndedNotice notice(brightness_thread_ended_);
                    BrightnessThreadProc(this);
                },
                &error)) {
            return;
        }
    }
    throw std::runtime_error("brightness thread not started: " + error);
}

void BoardEntry::StopBrightnessThread(velt::platform::Dispatcher* dispatcher, LogWriter& log) {
    if (!brightness_thread_.Running()) {
        return;  // its start failed, or it never began
    }
    brightness_thread_.RequestStop();
    const auto wait = [&](int timeout) {
        return dispatcher != nullptr
                   ? dispatcher->WaitPumpingSent({&brightness_thread_ended_}, timeout)
                   : velt::platform::WaitForAny({&brightness_thread_ended_}, timeout);
    };
    if (wait(kBrightnessStopWaitMs) != 0) {
        // The thread still uses this entry: it must end before the entry goes.
        log.WriteLog(1, "CVELTCDUDlg::CloseBoards", "Brightness thread still running, waiting\n");
        wait(velt::platform::kInfinite);
    }
    brightness_thread_.Join();
}

void BoardEntry::BrightnessThreadProc(BoardEntry* entry) {
    constexpr int kPollMs = 100;
    constexpr int32_t kHysteresis = 3;
    velt::boardio::BrightnessSensor sensor(entry->controller);
    int32_t last = -1;
    while (!entry->brightness_thread_.StopEvent().Wait(kPollMs)) {
        const int raw = sensor.ReadLevel();
        if (raw == -1) {
            continue;
        }
        // The raw reading is scaled down by 16: a raw value of 800 gives level 50.
        const int32_t level = raw / 16;
        entry->last_level.store(level);
        bool has_chip = false;
        {
            std::lock_guard<std::mutex> guard(entry->chip_lock);
            has_chip = entry->chip != nullptr;
        }
        if (entry->backlight_mode.load() == 0 && !has_chip) {
            // While the mode is 0 and no chip exists, the last level is forgotten. The first
            // reading after a chip appears is then reported and applied whatever its size.
            last = -1;
        }
        // With a hysteresis of 3 and a last level of 50, a level of 54 or 46 is reported, but 53
        // or 47 is not.
        if (last == -1 || level > last + kHysteresis || level < last - kHysteresis) {
            entry->owner->ReportBrightness(*entry, level);
            last = level;
            // The chip is checked again under the lock, because the window thread may have
            // replaced or removed it since has_chip was read.
            std::lock_guard<std::mutex> guard(entry->chip_lock);
            if (entry->backlight_mode.load() == 0 && entry->chip) {
                entry->chip->SetChannel(0, level);
            }
        }
    }
}
