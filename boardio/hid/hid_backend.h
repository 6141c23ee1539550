#pragma once

// What the transport needs of a way to reach boards. Two backends serve at
// once: real boards through hidraw and libudev, and virtual boards (a folder
// of SERIAL.board descriptors with one SOCK_SEQPACKET socket per pipe).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct udev_device;

namespace velt::boardio::hid {

// Reports never exceed this many bytes (report id included).
inline constexpr std::size_t kMaxReportLength = 64;

class Backend;

// One HID interface found by a scan.
struct InterfaceInfo {
    Backend* backend = nullptr;
    // Identifies the composite device the interface belongs to; a board's
    // two interfaces share it. Unique across backends.
    std::string board_node;
    // What the backend opens.
    std::string path;
    // The file the board lock between processes is taken on: the board's
    // own, so that the lock holds whatever runtime folder a process uses.
    std::string lock_path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t version = 0;
    std::u16string serial;  // at most 8 characters
    // Lengths as Windows reports them: the longest report plus the id byte.
    std::uint32_t input_length = 0;
    std::uint32_t output_length = 0;
    bool numbered_reports = true;
};

// An opened interface. Its descriptor is non-blocking and polls readable when
// a report (or the end of the device) is waiting.
class Channel {
public:
    virtual ~Channel() = default;
    virtual int Fd() const = 0;

    enum class ReadResult { kReport, kNothingYet, kEmpty, kFailed };
    // Reads one report laid out with byte 0 the report id; `length` is what
    // it carries (at most `capacity`). kEmpty: the read yielded 0 bytes;
    // kFailed: the device is gone or broken.
    virtual ReadResult ReadReport(std::uint8_t* report, std::size_t capacity,
                                  std::size_t* length) = 0;
    // Sends one report (byte 0 the report id). Bytes sent, or -1 with errno
    // (EAGAIN: try again when the descriptor is writable).
    virtual ssize_t WriteReport(const std::uint8_t* report, std::size_t length) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Interfaces of accepted boards that are present now, in a stable order.
    virtual std::vector<InterfaceInfo> Enumerate() = 0;
    // Null when the interface cannot be opened.
    virtual std::unique_ptr<Channel> Open(const InterfaceInfo& interface) = 0;
};

// Null when the backend cannot work on this machine (noted as a problem).
std::unique_ptr<Backend> MakeVirtualBackend();
std::unique_ptr<Backend> MakeHidrawBackend();

// What a hot-plug notice needs of a hidraw device while its sysfs parents
// still exist; nullopt for a device that is not on USB.
struct UsbInterfaceIdentity {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    int interface_number = -1;
    std::string usb_device;  // syspath of the board: groups its interfaces
};
std::optional<UsbInterfaceIdentity> HidrawIdentity(udev_device* hidraw);

// libudev shares state between all its contexts (the key of its hash
// tables) and sets it without a lock: every use of libudev of ours, on any
// thread, holds this.
std::mutex& UdevLock();

}  // namespace velt::boardio::hid
