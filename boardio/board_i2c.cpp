// The board's I2C master function: on and off (tracked between processes by
// the I2C marker), requests and replies, EEPROM reads.

#include <mutex>

#include "boardio/cpinfusion_controller.h"
#include "platform/file_lock.h"
#include "platform/named_objects.h"

namespace velt::boardio {
namespace {

// Start condition, no stop, two bytes: sets the EEPROM's address pointer.
constexpr std::uint8_t kSetAddressFlags = kI2CStart | 2;
// Write address of memory device 1. Each later device adds 2.
constexpr std::uint8_t kEepromWriteAddress = 0xA0;
// Memory devices are numbered 1 to 8.
constexpr int kMemoryDevices = 8;

// A reply fails only when it answers a write or read transfer and carries the failure flag.
// Replies with any other id never count as failed here.
bool IsFailedReply(const FunctionReport& reply) {
    return (reply[kReportIdByte] == kI2CWriteId || reply[kReportIdByte] == kI2CReadId) &&
           (reply[kI2CFlagsByte] & kI2CTransferFailed) != 0;
}

}  // namespace

bool CpinFUSIONController::IsI2CEnabled() {
    {
        // Our own handle keeps the marker in existence: no need to look for
        // it in the file system, which costs a dozen system calls and is
        // asked three times per transfer.
        std::lock_guard<std::mutex> handles_guard(named_handles_lock_);
        if (i2c_marker_ || i2c_board_marker_) {
            return true;
        }
    }
    // When this object holds no marker, the code looks for one held elsewhere: the named mutex, or
    // the shared lock slot on the board's lock file. A lock state that cannot be read counts as
    // not held.
    const std::string path = BoardLockPath(Handle());
    return platform::NamedMutex::Exists(I2CMarkerName()) ||
           (!path.empty() && platform::FileLock::IsHeld(path, kI2CMarkerSlot).value_or(false));
}

bool CpinFUSIONController::EnableI2C(bool on) {
    // Switching on when I2C is already on sends nothing. Switching off always sends the request.
    if (on && IsI2CEnabled()) {
        return true;
    }
    // The id, then 1 for on or 0 for off; the remaining bytes are zero.
    const FunctionReport request{kI2CEnableId, static_cast<std::uint8_t>(on ? 1 : 0)};
    if (Write(kFunctionPipe, request.data(), kFunctionReportLength) !=
        static_cast<int>(kFunctionReportLength)) {
        MappedError();
        return false;
    }
    const std::string marker_name = I2CMarkerName();
    const std::string path = BoardLockPath(Handle());
    {
        std::lock_guard<std::mutex> handles_guard(named_handles_lock_);
        if (on) {
            // The markers are what other processes see through IsI2CEnabled. A failure to create
            // either is not reported: the board has already accepted the request, so the result
            // stays true.
            i2c_marker_ = platform::NamedMutex::Create(marker_name);
            if (i2c_marker_) {
                i2c_marker_->TryLock();  // created owned
            }
            auto outcome = platform::FileLock::Outcome::kUnavailable;
            if (!path.empty()) {
                i2c_board_marker_ = platform::FileLock::TryTake(
                    path, &outcome, platform::FileLock::Mode::kShared, kI2CMarkerSlot);
            }
        } else {
            i2c_marker_.reset();
            i2c_board_marker_.reset();
        }
    }
    // Replies queued before the switch belong to earlier requests and are dropped.
    EmptyQueue(kReportClassI2C);
    return true;
}

int CpinFUSIONController::I2CWrite(const FunctionReport& request) {
    if (!IsI2CEnabled()) {
        return -1;
    }
    // Recursive, because I2CTransfer and ReadEEPROM already hold it when they call here. It keeps
    // a request and its reply paired against other threads.
    std::lock_guard<std::recursive_mutex> exchange_guard(exchange_lock_);
    // A reply still queued is one that nobody waited for (its request timed
    // out or was sent alone): it must not answer this request.
    EmptyQueue(kReportClassI2C);
    if (Write(kFunctionPipe, request.data(), kFunctionReportLength) !=
        static_cast<int>(kFunctionReportLength)) {
        return static_cast<int>(MappedError());
    }
    // Returns -1 when I2C is off, MappedError's code when the write fails, and 0 on success.
    return 0;
}

int CpinFUSIONController::I2CReadReply(FunctionReport& reply) {
    if (!IsI2CEnabled()) {
        return -1;
    }
    std::lock_guard<std::recursive_mutex> exchange_guard(exchange_lock_);
    if (ReadWithQueue(kReportClassI2C, kFunctionPipe, reply.data(), kFunctionReportLength) !=
        static_cast<int>(kFunctionReportLength)) {
        return static_cast<int>(MappedError());
    }
    // A full reply with the failure flag also gives -1, the same value as I2C being off.
    return IsFailedReply(reply) ? -1 : 0;
}

int CpinFUSIONController::I2CTransfer(const FunctionReport& request, FunctionReport& reply) {
    if (!IsI2CEnabled()) {
        return -1;
    }
    std::lock_guard<std::recursive_mutex> exchange_guard(exchange_lock_);
    const int written = I2CWrite(request);
    // A write error is passed through; the reply is read only after a successful write.
    return written != 0 ? written : I2CReadReply(reply);
}

// On top of both halves succeeding, the reply must carry the expected id, so a reply to another
// kind of request is rejected.
bool CpinFUSIONController::ReadEEPROMStep(const FunctionReport& request, std::uint8_t reply_id,
                                          FunctionReport& reply) {
    return I2CWrite(request) == 0 && I2CReadReply(reply) == 0 && reply[kReportIdByte] == reply_id &&
           (reply[kI2CFlagsByte] & kI2CTransferFailed) == 0;
}

// Reads up to four bytes from address on memory device 1 to 8. A two-byte write sets the address
// pointer, then count bytes are read. out0 is required, and count is 1 plus the non-null pointers
// among out1 to out3, so out0 and out1 alone give 2. On failure, every given output is set to 0.
bool CpinFUSIONController::ReadEEPROM(int device, int address, int* out0, int* out1, int* out2,
                                      int* out3) {
    if (device < 1 || device > kMemoryDevices || address < 0 || address > 0xFF || out0 == nullptr ||
        !IsI2CEnabled()) {
        return false;
    }
    // For example, device 3 gives 0xA0 + 4 = 0xA4 for the write and 0xA5, with the low bit set,
    // for the read.
    const auto write_address = static_cast<std::uint8_t>(kEepromWriteAddress + 2 * (device - 1));
    int* outputs[4] = {out0, out1, out2, out3};
    std::uint8_t count = 1;
    for (int i = 1; i < 4; ++i) {
        count = static_cast<std::uint8_t>(count + (outputs[i] != nullptr ? 1 : 0));
    }
    FunctionReport reply{};
    bool read = false;
    {
        // Both steps run under one hold of the lock, so no other exchange can move the pointer
        // between setting it and reading.
        std::lock_guard<std::recursive_mutex> exchange_guard(exchange_lock_);
        const FunctionReport set_address{kI2CWriteId, kSetAddressFlags, write_address,
                                         static_cast<std::uint8_t>(address)};
        if (ReadEEPROMStep(set_address, kI2CWriteId, reply)) {
            // Cleared so the read step's checks see only the new reply.
            reply = {};
            const FunctionReport read_bytes{kI2CReadId, count,
                                            static_cast<std::uint8_t>(write_address | 1)};
            read = ReadEEPROMStep(read_bytes, kI2CReadId, reply);
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (outputs[i] != nullptr) {
            *outputs[i] = read ? reply[kI2CDataOffset + static_cast<std::size_t>(i)] : 0;
        }
    }
    return read;
}

}  // namespace velt::boardio
