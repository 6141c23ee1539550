// The transport's module functions over its one global state.

#include "boardio/hid_transport.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hid/board_text.h"
#include "hid/device_record.h"
#include "hid/hid_backend.h"

namespace velt::boardio {
namespace {

using hid::DeviceRecord;

// Per thread, so concurrent callers each read the error of their own last call.
thread_local std::uint32_t t_last_error = kErrorSuccess;

// Handles are record ids in a form no real pointer has (odd, so never
// aligned for anything), counted up for the life of the process.
std::uintptr_t HandleValue(HidHandle handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}
HidHandle MakeHandle(std::uint64_t id) {
    // The id shifted left four bits with 0x5 in the low bits: id 1 gives 0x15 and id 2 gives 0x25.
    return reinterpret_cast<HidHandle>(static_cast<std::uintptr_t>((id << 4) | 0x5));
}

class Transport {
public:
    ~Transport() { CloseAll(); }

    HidHandle OpenAll() {
        std::lock_guard<std::mutex> open_close_guard(open_close_lock_);
        // Reopening first closes everything from the previous open, backends included, then builds
        // fresh backends and scans.
        CloseAllLocked();
        MakeBackends();
        std::vector<std::shared_ptr<DeviceRecord>> scanned = Scan();
        std::map<std::uintptr_t, std::shared_ptr<DeviceRecord>> opened;
        std::vector<HidHandle> handed_out;
        for (auto& record : scanned) {
            // Scanned records beyond the cap, and any that failed, are closed by their destructors
            // when scanned goes out of scope.
            if (handed_out.size() == static_cast<std::size_t>(kMaxHandedOutDevices)) {
                break;
            }
            // A record that fails to open is closed at once, to stop any reader thread it did
            // start, and gets no handle.
            if (!record->Open()) {
                record->Close();
                continue;
            }
            record->MarkHandedOut();
            // Ids only increase, so a handle from an earlier open never matches a new record and
            // Find returns null for it.
            const HidHandle handle = MakeHandle(next_id_++);
            opened.emplace(HandleValue(handle), std::move(record));
            handed_out.push_back(handle);
        }
        // Both lists are replaced together under list_lock_, so Count, At and Find see either the
        // empty state left by CloseAllLocked or the complete new one.
        std::lock_guard<std::mutex> list_guard(list_lock_);
        devices_ = std::move(opened);
        handed_out_ = std::move(handed_out);
        // The first handle, or null when no board opened; the others are reached through DeviceAt.
        return handed_out_.empty() ? nullptr : handed_out_.front();
    }

    void CloseAll() {
        std::lock_guard<std::mutex> open_close_guard(open_close_lock_);
        CloseAllLocked();
    }

    int Count() {
        std::lock_guard<std::mutex> list_guard(list_lock_);
        return static_cast<int>(handed_out_.size());
    }

    HidHandle At(int index) {
        std::lock_guard<std::mutex> list_guard(list_lock_);
        // One-based: index 1 is the first handle, while 0, negatives and anything past Count give
        // null.
        if (index < 1 || index > static_cast<int>(handed_out_.size())) {
            return nullptr;
        }
        return handed_out_[static_cast<std::size_t>(index - 1)];
    }

    // The record of `handle`, open or closed; null when unknown. Holding it
    // keeps the record alive after CloseAllDevices has let go of it.
    std::shared_ptr<DeviceRecord> Find(HidHandle handle) {
        std::lock_guard<std::mutex> list_guard(list_lock_);
        const auto found = devices_.find(HandleValue(handle));
        return found == devices_.end() ? nullptr : found->second;
    }

private:
    void CloseAllLocked() {
        std::map<std::uintptr_t, std::shared_ptr<DeviceRecord>> closing;
        {
            std::lock_guard<std::mutex> list_guard(list_lock_);
            closing.swap(devices_);
            handed_out_.clear();
        }
        // Every blocked read and write first, then the slow part.
        for (auto& entry : closing) {
            entry.second->Release();
        }
        for (auto& entry : closing) {
            // A record still held by a caller of Find stays alive, but it answers as closed
            // afterwards.
            entry.second->Close();
        }
        // Backends are dropped only after every listed record is closed.
        backends_.clear();
    }

    void MakeBackends() {
        // hidraw first, then virtual: this order sets the order of Scan's records, and so of the
        // handles. A backend that cannot work yields null and is skipped.
        for (auto make : {hid::MakeHidrawBackend, hid::MakeVirtualBackend}) {
            if (auto backend = make()) {
                backends_.push_back(std::move(backend));
            }
        }
    }

    // Records of the boards present now, in the backends' order; a record
    // holds the interfaces that share its board node.
    std::vector<std::shared_ptr<DeviceRecord>> Scan() {
        std::vector<std::shared_ptr<DeviceRecord>> records;
        std::map<std::string, DeviceRecord*> by_node;
        for (const auto& backend : backends_) {
            for (const hid::InterfaceInfo& interface : backend->Enumerate()) {
                // Such reports would not fit the reader's kMaxReportLength buffer, so the
                // interface is left out and noted.
                if (interface.input_length > hid::kMaxReportLength ||
                    interface.output_length > hid::kMaxReportLength) {
                    hid::NoteBoardProblem("reports too long on " + interface.path);
                    continue;
                }
                // operator[] inserts a null entry for a node not seen yet, so a board's first
                // interface creates its record and later ones join it.
                DeviceRecord*& record = by_node[interface.board_node];
                if (record == nullptr) {
                    records.push_back(std::make_shared<DeviceRecord>(interface.board_node));
                    record = records.back().get();
                }
                record->AddInterface(interface);
            }
        }
        // Only boards with exactly two interfaces are kept; one or three added interfaces drop the
        // board.
        std::erase_if(records, [](const auto& record) { return record->interface_count() != 2; });
        return records;
    }

    std::mutex
        open_close_lock_;  // one OpenAllDevices / CloseAllDevices at a time; guards backends_
    std::vector<std::unique_ptr<hid::Backend>> backends_;
    std::uint64_t next_id_ = 1;  // guarded by open_close_lock_

    std::mutex list_lock_;  // guards devices_ and handed_out_
    std::map<std::uintptr_t, std::shared_ptr<DeviceRecord>> devices_;
    std::vector<HidHandle> handed_out_;
};

Transport& State() {
    static Transport transport;
    return transport;
}

// The record of `handle` or null with kErrorInvalidParameter.
std::shared_ptr<DeviceRecord> FindOrFail(HidHandle handle) {
    auto record = State().Find(handle);
    // Every caller therefore starts from a last error of success or kErrorInvalidParameter.
    SetLastError(record ? kErrorSuccess : kErrorInvalidParameter);
    return record;
}

bool BadBuffer(const void* buffer, std::uint32_t length) {
    // A null buffer is accepted only with length 0, which transfers nothing.
    return buffer == nullptr && length != 0;
}

// ReadReports, waiting until `deadline` when one is given.
std::uint32_t ReadReportsWithin(HidHandle handle, std::uint32_t pipe, void* buffer,
                                std::uint32_t length,
                                std::optional<std::chrono::steady_clock::time_point> deadline) {
    const auto record = FindOrFail(handle);
    // Unlike WriteReports, this does not check IsOpen; on a closed record ReadOne does not wait
    // and finds the ring emptied by Close.
    if (!record || pipe > 1 || BadBuffer(buffer, length) || !record->PipeOpened(pipe) ||
        record->input_length(pipe) == 0) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    const std::uint32_t report_length = record->input_length(pipe);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t read = 0;
    // Whole reports only: a length of 100 with 64-byte reports reads one report, and a length
    // below one report returns 0 with last error success.
    for (std::uint32_t n = length / report_length; n > 0; --n) {
        // The same deadline applies to every report, so it bounds the whole call rather than each
        // read.
        const std::uint32_t got = record->ReadOne(pipe, bytes + read, deadline);
        if (got == 0) {
            // Stops at the first timeout; the bytes already read stay counted and the last error
            // is kErrorTimeout.
            break;
        }
        read += got;
    }
    return read;
}

}  // namespace

std::uint32_t LastError() {
    return t_last_error;
}
void SetLastError(std::uint32_t error) {
    t_last_error = error;
}

HidHandle OpenAllDevices() {
    const HidHandle first = State().OpenAll();
    SetLastError(kErrorSuccess);
    return first;
}

// The handle is ignored: every board is closed.
void CloseAllDevices(HidHandle) {
    State().CloseAll();
    SetLastError(kErrorSuccess);
}

int DeviceCount() {
    SetLastError(kErrorSuccess);
    return State().Count();
}

HidHandle DeviceAt(int index) {
    const HidHandle handle = State().At(index);
    SetLastError(handle != nullptr ? kErrorSuccess : kErrorInvalidParameter);
    return handle;
}

bool IsKnownDevice(HidHandle handle) {
    // Leaves the last error untouched, unlike the other lookups.
    return State().Find(handle) != nullptr;
}

std::uint16_t ProductId(HidHandle handle) {
    const auto record = FindOrFail(handle);
    return record ? record->product_id() : 0;
}

std::uint16_t Revision(HidHandle handle) {
    const auto record = FindOrFail(handle);
    return record ? record->version() : 0;
}

bool SerialNumber(HidHandle handle, char16_t* buffer) {
    const auto record = FindOrFail(handle);
    if (!record || buffer == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::copy_n(record->serial(), kSerialNumberChars, buffer);
    // Copies the whole array, trailing zeros included; the result is true only for a non-empty
    // serial.
    return buffer[0] != u'\0';
}

std::string BoardLockPath(HidHandle handle) {
    const auto record = FindOrFail(handle);
    return record ? record->lock_path() : std::string();
}

bool SetReadTimeout(HidHandle handle, std::uint32_t milliseconds) {
    const auto record = FindOrFail(handle);
    if (!record || !record->IsOpen()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Read by ReadOne when a wait begins, so a read already waiting keeps the limit it computed.
    record->set_read_timeout(milliseconds);
    return true;
}

std::uint32_t WriteReports(HidHandle handle, std::uint32_t pipe, const void* buffer,
                           std::uint32_t length) {
    const auto record = FindOrFail(handle);
    // A record closed by CloseAllDevices fails here with kErrorInvalidParameter before WriteOne is
    // reached.
    if (!record || pipe > 1 || BadBuffer(buffer, length) || !record->IsOpen() ||
        !record->IsHandedOut() || !record->PipeOpened(pipe) || record->output_length(pipe) == 0) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    const std::uint32_t report_length = record->output_length(pipe);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t written = 0;
    for (std::uint32_t n = length / report_length; n > 0; --n) {
        const std::uint32_t sent = record->WriteOne(pipe, bytes + written);
        // Stops at the first short or failed report; the last error is the one WriteOne set, and
        // only whole reports sent are counted.
        if (sent != report_length) {
            break;
        }
        written += sent;
    }
    return written;
}

std::uint32_t ReadReports(HidHandle handle, std::uint32_t pipe, void* buffer,
                          std::uint32_t length) {
    // With no deadline, each report waits up to the record's read timeout.
    return ReadReportsWithin(handle, pipe, buffer, length, std::nullopt);
}

std::uint32_t ReadReportsUntil(HidHandle handle, std::uint32_t pipe, void* buffer,
                               std::uint32_t length,
                               std::chrono::steady_clock::time_point deadline) {
    // One absolute deadline covers every report of the call.
    return ReadReportsWithin(handle, pipe, buffer, length, deadline);
}

}  // namespace velt::boardio
