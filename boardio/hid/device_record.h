#pragma once

// One board of the transport: its two pipes, each with a channel, a reader
// thread that fills the pipe's report ring, and the locks of its readers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "boardio/hid_transport.h"
#include "hid/hid_backend.h"
#include "hid/report_ring.h"
#include "platform/named_objects.h"
#include "platform/owned_thread.h"

namespace velt::boardio::hid {

class PipeRecord {
public:
    PipeRecord() = default;
    PipeRecord(const PipeRecord&) = delete;
    PipeRecord& operator=(const PipeRecord&) = delete;

    InterfaceInfo interface;
    bool present = false;  // an interface of the scan landed on this pipe
    std::unique_ptr<Channel> channel;

    // One caller at a time waits for this pipe's reports.
    std::mutex read_lock;

    std::mutex ring_lock;  // guards ring, read_failures, closing
    std::condition_variable ring_changed;
    ReportRing ring;
    std::uint64_t read_failures = 0;
    bool closing = false;

    // Fills the ring. Its stop event also wakes every writer when the board
    // closes. Last, so that it ends before the rest goes.
    platform::OwnedThread reader;
};

class DeviceRecord {
public:
    static constexpr std::uint32_t kMarkerOpen = 0x494F5761;
    static constexpr std::uint32_t kMarkerClosed = 0xF00FBEEF;

    explicit DeviceRecord(std::string board_node) : board_node_(std::move(board_node)) {}
    ~DeviceRecord();
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    const std::string& board_node() const { return board_node_; }
    int interface_count() const { return interface_count_; }

    // Counts an interface of the scan and puts it on its pipe: the one whose
    // output reports are 5 bytes is pipe 0.
    void AddInterface(const InterfaceInfo& interface);
    // Opens both pipes and starts their reader threads; false when anything
    // is missing (what was started is stopped again by Close).
    bool Open();
    // Makes every waiting read and write of this board return with nothing.
    void Release();
    // Release, then join the reader threads; the record answers as closed.
    void Close();

    bool IsOpen() const { return marker_.load() == kMarkerOpen; }
    bool IsHandedOut() const { return handed_out_.load(); }
    void MarkHandedOut() { handed_out_.store(true); }
    bool PipeOpened(std::uint32_t pipe) const { return pipe_opened_[pipe]; }

    std::uint16_t product_id() const { return pipes_[0].interface.product_id; }
    std::uint16_t version() const { return pipes_[0].interface.version; }
    const char16_t* serial() const { return serial_; }
    // Pipe 0's, so that every process picks the same file.
    const std::string& lock_path() const { return pipes_[0].interface.lock_path; }
    std::uint32_t input_length(std::uint32_t pipe) const {
        return pipes_[pipe].interface.input_length;
    }
    std::uint32_t output_length(std::uint32_t pipe) const {
        return pipes_[pipe].interface.output_length;
    }
    void set_read_timeout(std::uint32_t ms) { read_timeout_.store(ms); }

    // One report of the pipe into `report` (input length bytes), waiting
    // until `deadline` or, without one, for the read timeout: the input
    // length with last error 0, or 0 with kErrorTimeout.
    std::uint32_t ReadOne(
        std::uint32_t pipe, std::uint8_t* report,
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // One report of output length bytes: that length with last error 0, or 0
    // with kErrorInvalidParameter (could not be sent) or kErrorTimeout.
    std::uint32_t WriteOne(std::uint32_t pipe, const std::uint8_t* report);

private:
    bool OpenPipe(PipeRecord& pipe);
    static void ReaderThread(PipeRecord& pipe, platform::Event& stop);

    const std::string board_node_;
    // Set while the scan fills the record, read-only afterwards.
    int interface_count_ = 0;
    char16_t serial_[kSerialNumberChars] = {};
    PipeRecord pipes_[2];
    bool pipe_opened_[2] = {false, false};

    std::atomic<std::uint32_t> marker_{0};
    std::atomic<bool> released_{false};
    std::atomic<bool> handed_out_{false};
    std::atomic<std::uint32_t> read_timeout_{kInfiniteTimeout};
};

}  // namespace velt::boardio::hid
