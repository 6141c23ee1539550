/*
 * Builds umockdev sysfs and /dev trees that look like real boards, for the hidraw backend tests.
 * AddBoard adds one USB device, two interfaces under it and a hid device under each interface,
 * with a report descriptor attribute. AddHidrawNode must come after it, because it hangs a hidraw
 * node under one of those hid devices and fills in the board's syspath and devnode for that
 * interface. Uevent and RemoveDevice pass straight to umockdev. SendToHost and ReadFromHost work
 * on umockdev's fd for a devnode, which is the board's end of the pty. usb_count_ numbers the
 * buses 1-1, 1-2 and so on.
 */
#include "hidraw_testbed.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace velt::test {
namespace {

// Zero-padded lowercase hex, as sysfs writes idVendor and similar attributes: 0x7C0 gives "07c0".
// Callers pass 16-bit values, so the text fits the buffer.
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// NULL-terminated lists of name, value, name, value ...
using Pairs = std::vector<std::string>;

// Declared ahead because AddDevice returns through it.
std::string Take(gchar* owned);

// Turns both name/value lists into null-terminated pointer arrays for umockdev. An empty parent
// adds a top-level device. Returns the new syspath, or throws if umockdev gives none.
std::string AddDevice(UMockdevTestbed* testbed, const char* subsystem, const std::string& name,
                      const std::string& parent, const Pairs& attributes, const Pairs& properties) {
    auto list = [](const Pairs& pairs) {
        std::vector<gchar*> pointers;
        for (const std::string& text : pairs) {
            // The pointers borrow the strings' storage, so the arrays are valid only while the
            // caller's Pairs live, which covers the call below.
            pointers.push_back(const_cast<gchar*>(text.c_str()));
        }
        // umockdev finds the end of each list by this null.
        pointers.push_back(nullptr);
        return pointers;
    };
    auto attribute_list = list(attributes);
    auto property_list = list(properties);
    return Take(umockdev_testbed_add_devicev(testbed, subsystem, name.c_str(),
                                             parent.empty() ? nullptr : parent.c_str(),
                                             attribute_list.data(), property_list.data()));
}

// Copies the umockdev-allocated string and frees it with g_free. A null result means the device
// was refused, so it throws instead of returning.
std::string Take(gchar* owned) {
    if (owned == nullptr) {
        throw std::runtime_error("umockdev refused a device");
    }
    std::string text(owned);
    g_free(owned);
    return text;
}

}  // namespace

// The testbed is created here and released once, in the destructor. Copying is deleted so no
// second owner can unref it.
HidrawTestbed::HidrawTestbed() : testbed_(umockdev_testbed_new()) {}

HidrawTestbed::~HidrawTestbed() {
    g_object_unref(testbed_);
}

bool HidrawTestbed::Active() const {
    return umockdev_in_mock_environment();
}

const std::vector<std::uint8_t>& HidrawTestbed::PortDescriptor() {
    // Vendor page; 4 output bytes and 4 input bytes, no report ids.
    static const std::vector<std::uint8_t> descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                                                         0x75, 0x08, 0x95, 0x04, 0x09, 0x01, 0x91,
                                                         0x02, 0x09, 0x01, 0x81, 0x02, 0xC0};
    return descriptor;
}

const std::vector<std::uint8_t>& HidrawTestbed::FunctionDescriptor() {
    // Vendor page; reports 0x19 (in) and 0x18 (out) and 0xFF (both) of 7 bytes.
    static const std::vector<std::uint8_t> descriptor = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x07, 0x85,
        0x19, 0x09, 0x01, 0x81, 0x02, 0x85, 0x18, 0x09, 0x01, 0x91, 0x02, 0x85,
        0xFF, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
    return descriptor;
}

// The bus name comes from the incremented counter, so the first board is "1-1", which the hint
// test expects in "/sys/devices/1-1". With with_serial false the serial attribute is left out, but
// HID_UNIQ still carries the given text. The hid name numbers interface i of board n as 2n+i, so
// board 1 gets "0003:07C0:03EA.0002" and ".0003", and no two boards share a name.
MockBoard HidrawTestbed::AddBoard(const std::string& serial, std::uint16_t product_id,
                                  std::uint16_t vendor_id, bool with_serial) {
    MockBoard board;
    board.serial = serial;
    board.vendor_id = vendor_id;
    board.product_id = product_id;
    const std::string bus = "1-" + std::to_string(++usb_count_);
    const std::string vid = Hex4(vendor_id), pid = Hex4(product_id), bcd = Hex4(board.version);
    Pairs usb_attributes = {"idVendor", vid, "idProduct", pid, "bcdDevice", bcd};
    if (with_serial) {
        usb_attributes.insert(usb_attributes.end(), {"serial", serial});
    }
    board.usb = AddDevice(testbed_, "usb", bus, "", usb_attributes, {"DEVTYPE", "usb_device"});
    for (int interface = 0; interface < 2; ++interface) {
        const std::string usb_interface = AddDevice(
            testbed_, "usb", bus + ":1." + std::to_string(interface), board.usb,
            {"bInterfaceNumber", "0" + std::to_string(interface)}, {"DEVTYPE", "usb_interface"});
        char hid_name[32];
        std::snprintf(hid_name, sizeof hid_name, "0003:%04X:%04X.%04X", vendor_id, product_id,
                      usb_count_ * 2 + interface);
        // HID_ID pads the ids to eight digits, so the default board gives
        // "0003:000007c0:000003ea".
        const std::string hid_id = "0003:0000" + Hex4(vendor_id) + ":0000" + Hex4(product_id);
        board.hid[interface] = AddDevice(testbed_, "hid", hid_name, usb_interface, {},
                                         {"HID_ID", hid_id, "HID_UNIQ", serial});
        // Interface 0 gets the descriptor without report ids and interface 1 the numbered one. The
        // backend tests rely on this split when they read devnode[0] and devnode[1].
        const auto& descriptor = interface == 0 ? PortDescriptor() : FunctionDescriptor();
        std::vector<guint8> bytes(descriptor.begin(), descriptor.end());
        umockdev_testbed_set_attribute_binary(testbed_, board.hid[interface].c_str(),
                                              "report_descriptor", bytes.data(),
                                              static_cast<gint>(bytes.size()));
    }
    return board;
}

// Adds the node from a umockdev record: P is the path without "/sys", N is the device name, E
// lines are properties, A is the dev attribute with major 240 and minor equal to the number, and L
// links "device" two levels up to the hid device. The board's fields are set only after the record
// is accepted.
void HidrawTestbed::AddHidrawNode(MockBoard& board, int interface, int number) {
    const std::string name = "hidraw" + std::to_string(number);
    // Syspaths come with "/sys" in front; the record format wants them without.
    const std::string path = board.hid[interface].substr(4) + "/hidraw/" + name;
    const std::string record = "P: " + path + "\nN: " + name +
                               "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + name +
                               "\nE: MAJOR=240\nE: MINOR=" + std::to_string(number) +
                               "\nA: dev=240:" + std::to_string(number) + "\nL: device=../..\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        const std::string why = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("cannot add " + name + ": " + why);
    }
    board.hidraw[interface] = "/sys" + path;
    board.devnode[interface] = "/dev/" + name;
}

void HidrawTestbed::Uevent(const std::string& syspath, const char* action) {
    umockdev_testbed_uevent(testbed_, syspath.c_str(), action);
}

void HidrawTestbed::RemoveDevice(const std::string& syspath) {
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

// Polls in 100 ms slices for up to 5 seconds. Each read is capped at the bytes still missing, so
// later writes stay on the pty for the next call. If fewer than length bytes arrive in time, the
// result is empty rather than a partial report.
std::optional<std::vector<std::uint8_t>> HidrawTestbed::ReadFromHost(const std::string& devnode,
                                                                     std::size_t length) {
    const int fd = umockdev_testbed_get_dev_fd(testbed_, devnode.c_str());
    std::vector<std::uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A pty keeps no report boundaries: collect the length asked for.
    while (bytes.size() < length && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // A timeout or error only retries. The deadline in the loop condition ends the wait.
        if (poll(&entry, 1, 100) <= 0) {
            continue;
        }
        std::uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, length - bytes.size()));
        if (n > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
    }
    if (bytes.size() < length) {
        return std::nullopt;
    }
    return bytes;
}

// Sends everything in one write. A short write throws, so a test never sees part of a report.
void HidrawTestbed::SendToHost(const std::string& devnode, const std::vector<std::uint8_t>& bytes) {
    const int fd = umockdev_testbed_get_dev_fd(testbed_, devnode.c_str());
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write to the pty of " + devnode);
    }
}

}  // namespace velt::test
