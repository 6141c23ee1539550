/*
 * Runs one board's two report pipes. It assigns scanned interfaces to pipes, opens a channel and
 * starts a reader thread per pipe, and serves blocking reads and writes. Each reader thread polls
 * its channel and its stop event, appends reports to the pipe's ring under ring_lock and notifies
 * ring_changed. ReadOne waits on that condition for a report, a new read failure or closing.
 * Release sets closing and asks the threads to stop, so waiting reads and writes return; Close
 * then joins the threads and empties the rings.
 */
#include "hid/device_record.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "boardio/report_protocol.h"
#include "hid/board_text.h"

namespace velt::boardio::hid {
namespace {

// A pipe whose device failed is looked at again this often; every look
// that finds nothing tells a waiting reader that the read failed.
constexpr int kRetryMs = 250;

}  // namespace

DeviceRecord::~DeviceRecord() {
    Close();
}

void DeviceRecord::AddInterface(const InterfaceInfo& interface) {
    // Any added interface marks the record open even before Open runs, so Close later stores the
    // closed marker for records that failed to open too.
    marker_.store(kMarkerOpen);
    ++interface_count_;
    PipeRecord& pipe =
        pipes_[interface.output_length == kPortReportLength ? kPortPipe : kFunctionPipe];
    pipe.interface = interface;
    pipe.present = true;
    // Cleared and refilled on each call, so the last added interface's serial wins; at most
    // kSerialNumberChars - 1 units are copied, keeping the final element zero.
    std::fill(std::begin(serial_), std::end(serial_), u'\0');
    std::copy_n(interface.serial.begin(),
                std::min<std::size_t>(interface.serial.size(), kSerialNumberChars - 1), serial_);
}

bool DeviceRecord::Open() {
    for (PipeRecord& pipe : pipes_) {
        // A pipe that no interface landed on, or a stop event without a descriptor to poll, fails
        // the open before any thread exists.
        if (!pipe.present || pipe.reader.StopEvent().WaitFd() < 0) {
            return false;
        }
        pipe.channel = pipe.interface.backend->Open(pipe.interface);
        if (!pipe.channel) {
            return false;
        }
    }
    // Threads only once both pipes have everything they need.
    for (int index = 0; index < 2; ++index) {
        PipeRecord& pipe = pipes_[index];
        std::string error;
        if (!pipe.reader.Start([&pipe](platform::Event& stop) { ReaderThread(pipe, stop); },
                               &error)) {
            NoteBoardProblem("no reader thread for " + pipe.interface.path + ": " + error);
            return false;
        }
        // The read and write entry points check this flag before touching the pipe.
        pipe_opened_[index] = true;
    }
    return true;
}

void DeviceRecord::Release() {
    // Set first so that a WriteOne not yet started returns at once; closing plus notify_all wake
    // ReadOne waiters, and RequestStop wakes the reader thread and WriteOne's poll through the
    // stop event.
    released_.store(true);
    for (PipeRecord& pipe : pipes_) {
        {
            std::lock_guard<std::mutex> ring_guard(pipe.ring_lock);
            // Set under ring_lock so that a waiter cannot test its predicate between the change
            // and the notify and so miss the wakeup.
            pipe.closing = true;
        }
        pipe.ring_changed.notify_all();
        pipe.reader.RequestStop();
    }
}

void DeviceRecord::Close() {
    Release();
    for (PipeRecord& pipe : pipes_) {
        // Joined before the ring is cleared, so no thread appends to it afterwards.
        pipe.reader.Join();
        std::lock_guard<std::mutex> ring_guard(pipe.ring_lock);
        pipe.ring.Clear();
    }
    // Only an open marker is changed: a record that never got an interface keeps marker 0, and a
    // second Close leaves the closed marker as it is.
    if (marker_.load() == kMarkerOpen) {
        marker_.store(kMarkerClosed);
    }
}

void DeviceRecord::ReaderThread(PipeRecord& pipe, platform::Event& stop) {
    auto append = [&pipe](const std::uint8_t* report, std::size_t length) {
        {
            std::lock_guard<std::mutex> ring_guard(pipe.ring_lock);
            pipe.ring.Append(report, length);
        }
        pipe.ring_changed.notify_all();
    };
    auto signal_failure = [&pipe] {
        {
            std::lock_guard<std::mutex> ring_guard(pipe.ring_lock);
            ++pipe.read_failures;
        }
        pipe.ring_changed.notify_all();
    };
    // failed_before stays set for the thread's life; a dead device is no
    // longer polled (it would poll ready for ever) but tried every kRetryMs.
    bool failed_before = false;
    bool dead = false;
    std::uint8_t report[kMaxReportLength];
    for (;;) {
        // While dead, the device slot gets fd -1, which poll ignores, so only the stop event or
        // the timeout wakes the thread.
        pollfd entries[2] = {{stop.WaitFd(), POLLIN, 0},
                             {dead ? -1 : pipe.channel->Fd(), POLLIN, 0}};
        // Before the first failure a time-out would change nothing, so the
        // thread sleeps until the device or a stop request has news.
        const int ready = poll(entries, 2, failed_before ? kRetryMs : -1);
        // A poll error other than EINTR counts as a failure; from then on the device is tried
        // every kRetryMs.
        if (ready < 0 && errno != EINTR) {
            failed_before = dead = true;
        }
        // A stop request wins over pending reports, which are not drained.
        if ((entries[0].revents & POLLIN) != 0) {
            return;
        }
        // After a failure, each quiet interval counts as a failure so that readers are not left
        // waiting. While dead, a timeout falls through to a read attempt instead.
        if (ready == 0 && !dead) {
            if (failed_before) {
                signal_failure();
            }
            continue;
        }
        // Take everything that waits, then tell the readers once.
        bool got_report = false;
        // The descriptor is non-blocking, so reading continues until the channel has nothing more.
        for (;;) {
            std::size_t length = 0;
            const Channel::ReadResult result =
                pipe.channel->ReadReport(report, sizeof report, &length);
            if (result == Channel::ReadResult::kReport) {
                append(report, length);
                got_report = true;
                // A report shows that the device answers, so polling its descriptor resumes.
                dead = false;
                continue;
            }
            if (result == Channel::ReadResult::kFailed) {
                failed_before = dead = true;
                signal_failure();
            } else if (result == Channel::ReadResult::kEmpty) {
                signal_failure();
            } else if (dead) {  // nothing waiting: the device answers again
                dead = false;
                if (!got_report) {
                    signal_failure();
                }
            }
            break;
        }
    }
}

std::uint32_t DeviceRecord::ReadOne(std::uint32_t pipe_index, std::uint8_t* report,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    PipeRecord& pipe = pipes_[pipe_index];
    const std::uint32_t length = pipe.interface.input_length;
    std::lock_guard<std::mutex> read_guard(pipe.read_lock);
    std::unique_lock<std::mutex> ring_guard(pipe.ring_lock);
    ReportRing::Report taken;
    bool got = pipe.ring.Take(&taken);
    // Waits only while the ring is empty and the record is open, handed out and not closing;
    // otherwise an empty ring returns at once as a timeout.
    if (!got && IsOpen() && IsHandedOut() && !pipe.closing) {
        // Failures from before this read do not end it.
        const std::uint64_t failures_before = pipe.read_failures;
        auto done = [&] {
            return pipe.ring.Count() > 0 || pipe.read_failures != failures_before || pipe.closing;
        };
        const std::uint32_t timeout = read_timeout_.load();
        // A caller's deadline takes precedence over the read timeout, and with neither the wait is
        // unbounded. Example: a timeout of 500 and no deadline waits at most 500 ms.
        if (!deadline && timeout != kInfiniteTimeout) {
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        }
        if (deadline) {
            pipe.ring_changed.wait_until(ring_guard, *deadline, done);
        } else {
            pipe.ring_changed.wait(ring_guard, done);
        }
        // Tried again however the wait ended, so a report that arrived together with a failure or
        // a timeout is still returned.
        got = pipe.ring.Take(&taken);
    }
    // read_lock is still held, so no other reader takes from this pipe during the copy.
    ring_guard.unlock();
    if (!got) {
        SetLastError(kErrorTimeout);
        return 0;
    }
    std::memcpy(report, taken.data(), length);
    SetLastError(kErrorSuccess);
    return length;
}

std::uint32_t DeviceRecord::WriteOne(std::uint32_t pipe_index, const std::uint8_t* report) {
    PipeRecord& pipe = pipes_[pipe_index];
    const std::size_t length = pipe.interface.output_length;
    if (released_.load()) {  // closed while the caller was on its way here
        SetLastError(kErrorTimeout);
        return 0;
    }
    for (;;) {
        const ssize_t sent = pipe.channel->WriteReport(report, length);
        if (sent == static_cast<ssize_t>(length)) {
            SetLastError(kErrorSuccess);
            return static_cast<std::uint32_t>(length);
        }
        // A short write is reported as a timeout and not retried.
        if (sent >= 0) {
            SetLastError(kErrorTimeout);
            return 0;
        }
        // Only EAGAIN and EINTR lead to waiting; any other errno means that the report cannot be
        // sent.
        if (errno != EAGAIN && errno != EINTR) {
            SetLastError(kErrorInvalidParameter);
            return 0;
        }
        // The write timeout is infinite: wait for room, or for the board to close.
        pollfd entries[2] = {{pipe.reader.StopEvent().WaitFd(), POLLIN, 0},
                             {pipe.channel->Fd(), POLLOUT, 0}};
        if (poll(entries, 2, -1) < 0 && errno != EINTR) {
            SetLastError(kErrorInvalidParameter);
            return 0;
        }
        // A readable stop event means that the board is being released; otherwise the loop retries
        // the write once poll returns.
        if ((entries[0].revents & POLLIN) != 0) {
            SetLastError(kErrorTimeout);
            return 0;
        }
    }
}

}  // namespace velt::boardio::hid
