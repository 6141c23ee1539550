// Real boards through hidraw: libudev finds the hidraw nodes of accepted USB
// devices; the report lengths come from each node's report descriptor. A
// read of a device without numbered reports lacks the id byte, which is put
// back as 0 so that reads look as on Windows.

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "boardio/interface_name.h"
#include "hid/board_text.h"
#include "hid/hid_backend.h"
#include "hid/report_descriptor.h"
#include "platform/unique_fd.h"

namespace velt::boardio::hid {
namespace {

// The largest report hidraw can hand over (HID_MAX_BUFFER_SIZE).
constexpr std::size_t kHidrawBufferSize = 4096;

// Lets one unique_ptr type release each kind of libudev object with its own unref call, picked by
// overload on the pointer type.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Parses a sysfs attribute as hexadecimal and accepts one trailing newline. Missing or empty text
// gives nullopt, as do other trailing characters and values above 0xFFFF: "07c0" yields 0x07C0,
// "1ffff" yields nullopt.
std::optional<std::uint16_t> HexAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    if (text == nullptr || text[0] == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    if ((*end != '\0' && *end != '\n') || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The descriptor sits on the hid ancestor, not on the hidraw node. The result is empty when there
// is no such ancestor or the file yields no bytes, and AddInterface reports that as unreadable.
std::vector<std::uint8_t> ReadReportDescriptor(udev_device* hidraw) {
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (hid == nullptr) {
        return {};
    }
    std::ifstream in(std::string(udev_device_get_syspath(hid)) + "/report_descriptor",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One open hidraw node. numbered_ tells whether the descriptor declares report ids, and reads are
// shaped so that byte 0 holds a report id either way.
class HidrawChannel : public Channel {
public:
    HidrawChannel(platform::UniqueFd fd, bool numbered) : fd_(std::move(fd)), numbered_(numbered) {}

    int Fd() const override { return fd_.Get(); }

    ReadResult ReadReport(std::uint8_t* report, std::size_t capacity,
                          std::size_t* length) override {
        // The report is read whole into a buffer of the largest hidraw size. It is then copied
        // into the caller's buffer, shifted by one byte where the id is missing.
        std::uint8_t buffer[kHidrawBufferSize];
        const ssize_t n = read(fd_.Get(), buffer, sizeof buffer);
        if (n < 0) {
            // The node was opened non-blocking, so EAGAIN only means that no report is waiting
            // yet.
            return errno == EAGAIN || errno == EINTR ? ReadResult::kNothingYet
                                                     : ReadResult::kFailed;
        }
        if (n == 0) {
            *length = 0;
            return ReadResult::kEmpty;
        }
        // Example: a device without numbered reports returns 8 bytes and capacity is 65. Offset is
        // 1 and total is 9, report[0] becomes 0 and the 8 bytes land at report[1..8]. A numbered
        // device returning 9 bytes is copied as it is. Bytes past capacity are dropped.
        const std::size_t offset = numbered_ ? 0 : 1;
        const std::size_t total = std::min(capacity, static_cast<std::size_t>(n) + offset);
        if (!numbered_) {
            report[0] = 0;
        }
        std::memcpy(report + offset, buffer, total - offset);
        *length = total;
        return ReadResult::kReport;
    }

    // hidraw takes the Windows layout as it is: byte 0 the report id, 0 for a
    // device without numbered reports (the driver drops it then).
    ssize_t WriteReport(const std::uint8_t* report, std::size_t length) override {
        return write(fd_.Get(), report, length);
    }

private:
    platform::UniqueFd fd_;
    bool numbered_;
};

class HidrawBackend : public Backend {
public:
    explicit HidrawBackend(udev* context) : udev_(context) {}
    // The context is released under UdevLock(), so its unref cannot overlap other libudev use
    // guarded by the same lock.
    ~HidrawBackend() override {
        std::lock_guard<std::mutex> udev_guard(UdevLock());
        udev_.reset();
    }

    // Holds UdevLock() for the whole scan, including HintAtIgnoredBoards, which touches the shared
    // hint set. A scan that cannot be set up yields an empty list rather than an error.
    std::vector<InterfaceInfo> Enumerate() override {
        std::lock_guard<std::mutex> udev_guard(UdevLock());
        std::vector<InterfaceInfo> found;
        UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(udev_.get()));
        if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "hidraw") < 0 ||
            udev_enumerate_scan_devices(enumeration.get()) < 0) {
            return found;
        }
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
            UdevPtr<udev_device> device(
                udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
            if (device) {
                // Each hidraw node becomes at most one interface; nodes that are not on an
                // accepted USB board are dropped inside AddInterface.
                AddInterface(device.get(), &found);
            }
        }
        HintAtIgnoredBoards(found);
        return found;
    }

    std::unique_ptr<Channel> Open(const InterfaceInfo& interface) override {
        // O_NONBLOCK is what lets HidrawChannel::ReadReport return kNothingYet instead of waiting.
        // On EACCES the problem text adds how to gain access to the node.
        platform::UniqueFd fd(open(interface.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.Valid()) {
            const int error = errno;
            NoteBoardProblem("cannot open " + interface.path + ": " + std::strerror(error) +
                             (error == EACCES
                                  ? " (install 70-velt-cdu.rules into /etc/udev/rules.d and "
                                    "plug the board in again)"
                                  : ""));
            return nullptr;
        }
        // The channel needs numbered_reports to know whether reads must get a 0 id byte put in
        // front.
        return std::make_unique<HidrawChannel>(std::move(fd), interface.numbered_reports);
    }

private:
    // The usb parent is owned by libudev through hidraw and needs no unref; it stays valid while
    // the caller's device lives.
    void AddInterface(udev_device* hidraw, std::vector<InterfaceInfo>* found) {
        const char* node = udev_device_get_devnode(hidraw);
        udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
        if (node == nullptr || usb == nullptr) {
            return;
        }
        const auto vendor = HexAttribute(usb, "idVendor");
        const auto product = HexAttribute(usb, "idProduct");
        if (!vendor || !product || !IsAcceptedBoard(*vendor, *product)) {
            return;
        }
        const std::vector<std::uint8_t> descriptor = ReadReportDescriptor(hidraw);
        const auto layout = ParseReportDescriptor(descriptor);
        // An empty file and a descriptor that ParseReportDescriptor refuses both count as
        // unreadable, and the interface is then left out.
        if (descriptor.empty() || !layout) {
            NoteBoardProblem(std::string("unreadable report descriptor of ") + node);
            return;
        }
        InterfaceInfo interface;
        interface.backend = this;
        // board_node is the USB device's syspath. It is shared by every hidraw node of one board,
        // and HintAtIgnoredBoards compares against it.
        interface.board_node = udev_device_get_syspath(usb);
        interface.path = node;
        interface.lock_path = node;
        interface.vendor_id = *vendor;
        interface.product_id = *product;
        // A missing bcdDevice does not reject the board; the version is then 0.
        interface.version = HexAttribute(usb, "bcdDevice").value_or(0);
        const char* serial = udev_device_get_sysattr_value(usb, "serial");
        interface.serial = SerialFromUtf8(serial != nullptr ? serial : "");
        // Example: one unnumbered 64-byte input report gives input_bytes {0: 64} and so an input
        // length of 65.
        interface.input_length = layout->InputReportLength();
        interface.output_length = layout->OutputReportLength();
        interface.numbered_reports = layout->numbered;
        found->push_back(std::move(interface));
    }

    // The kernel's HID core leaves vendor 0x07C0's products 0x1500..0x15FF
    // to another driver unless told otherwise: such a board is on USB but
    // has no hidraw node. Said once per board and process.
    void HintAtIgnoredBoards(const std::vector<InterfaceInfo>& found) {
        // Lists whole USB devices rather than hidraw nodes, since the boards looked for here have
        // no hidraw node.
        UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(udev_.get()));
        if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "usb") < 0 ||
            udev_enumerate_add_match_property(enumeration.get(), "DEVTYPE", "usb_device") < 0 ||
            udev_enumerate_scan_devices(enumeration.get()) < 0) {
            return;
        }
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
            const std::string syspath = udev_list_entry_get_name(entry);
            UdevPtr<udev_device> usb(udev_device_new_from_syspath(udev_.get(), syspath.c_str()));
            // A board is hinted at only when it matches IsIgnoredByHidCore, was not hinted at
            // before in this process, and no interface found in this scan sits on it.
            std::set<std::string>& hinted = HintedBoards();
            if (!usb || !IsIgnoredByHidCore(usb.get()) || hinted.count(syspath) != 0 ||
                std::any_of(found.begin(), found.end(), [&syspath](const InterfaceInfo& interface) {
                    return interface.board_node == syspath;
                })) {
                continue;
            }
            hinted.insert(syspath);
            NoteBoardProblem(
                "board " + syspath +
                " (USB 07c0:1583) has no hidraw node: the kernel's HID core "
                "ignores it unless usbhid has the quirk 0x07c0:0x1583:0x40000000. Install "
                "velt-cdu-usbhid.conf into modprobe.d, then reload usbhid "
                "(sudo modprobe -r usbhid && sudo modprobe usbhid)");
        }
    }

    static bool IsIgnoredByHidCore(udev_device* usb) {
        const auto vendor = HexAttribute(usb, "idVendor");
        const auto product = HexAttribute(usb, "idProduct");
        // Comparing the optional vendor with kIgnoredVendor is false when the attribute is
        // missing, so such a device is never flagged.
        return vendor == kIgnoredVendor && product && *product >= 0x1500 && *product <= 0x15FF &&
               IsAcceptedBoard(*vendor, *product);
    }

    static constexpr std::uint16_t kIgnoredVendor = 0x07C0;

    // Backends live from one scan to the next; the caller holds UdevLock().
    static std::set<std::string>& HintedBoards() {
        // A function-local static, so the set outlives each backend and a hint is given once per
        // process even across rescans.
        static std::set<std::string> hinted;
        return hinted;
    }

    UdevPtr<udev> udev_;
};

}  // namespace

// One process-wide mutex for the libudev use here: backend creation and destruction, scans, and
// callers of HidrawIdentity.
std::mutex& UdevLock() {
    static std::mutex lock;
    return lock;
}

std::unique_ptr<Backend> MakeHidrawBackend() {
    // udev_new runs under the lock. A null context is noted and no backend is returned.
    udev* context = nullptr;
    {
        std::lock_guard<std::mutex> udev_guard(UdevLock());
        context = udev_new();
    }
    if (context == nullptr) {
        NoteBoardProblem("libudev unavailable: real boards are not looked for");
        return nullptr;
    }
    return std::make_unique<HidrawBackend>(context);
}

// The caller holds UdevLock().
std::optional<UsbInterfaceIdentity> HidrawIdentity(udev_device* hidraw) {
    // Both the USB device ancestor and the USB interface ancestor must exist. The interface number
    // comes from bInterfaceNumber, which is also read as hex.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    udev_device* usb_interface =
        udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_interface");
    if (usb == nullptr || usb_interface == nullptr) {
        return std::nullopt;
    }
    const auto vendor = HexAttribute(usb, "idVendor");
    const auto product = HexAttribute(usb, "idProduct");
    const auto number = HexAttribute(usb_interface, "bInterfaceNumber");
    if (!vendor || !product || !number) {
        return std::nullopt;
    }
    // The syspath returned is the same string that AddInterface stores as board_node, so an
    // identity can be matched with enumerated interfaces.
    return UsbInterfaceIdentity{*vendor, *product, *number, udev_device_get_syspath(usb)};
}

}  // namespace velt::boardio::hid
