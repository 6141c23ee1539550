#pragma once

// Real-board sysfs and /dev trees under umockdev: USB devices with two HID
// interfaces each, their hidraw nodes backed by ptys. Needs the umockdev
// preload (umockdev-wrapper).

#include <umockdev.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velt::test {

struct MockBoard {
    std::string serial;
    std::uint16_t vendor_id = 0x07C0;
    std::uint16_t product_id = 0x03EA;
    std::uint16_t version = 0x0102;
    std::string usb;         // syspath of the usb_device
    std::string hid[2];      // syspaths of the hid devices per interface
    std::string hidraw[2];   // syspaths of the hidraw nodes, once added
    std::string devnode[2];  // /dev/hidrawN
};

class HidrawTestbed {
public:
    HidrawTestbed();
    ~HidrawTestbed();
    HidrawTestbed(const HidrawTestbed&) = delete;
    HidrawTestbed& operator=(const HidrawTestbed&) = delete;

    // True when the process runs under the umockdev preload.
    bool Active() const;

    // A USB board with its two interfaces and their hid devices; the
    // interface with 5-byte output reports (pipe 0) has no numbered reports.
    MockBoard AddBoard(const std::string& serial, std::uint16_t product_id = 0x03EA,
                       std::uint16_t vendor_id = 0x07C0, bool with_serial = true);
    // The hidraw node of one interface, as /dev/hidraw<number>.
    void AddHidrawNode(MockBoard& board, int interface, int number);
    void Uevent(const std::string& syspath, const char* action);
    void RemoveDevice(const std::string& syspath);

    // The board's side of a node: what the host wrote, and what it shall read.
    std::optional<std::vector<std::uint8_t>> ReadFromHost(const std::string& devnode,
                                                          std::size_t length);
    void SendToHost(const std::string& devnode, const std::vector<std::uint8_t>& bytes);

    static const std::vector<std::uint8_t>& PortDescriptor();
    static const std::vector<std::uint8_t>& FunctionDescriptor();

private:
    UMockdevTestbed* testbed_;
    int usb_count_ = 0;
};

}  // namespace velt::test
