/*
 * Walks a HID report descriptor item by item. For each report id and direction it sums Report Size
 * × Report Count over every Input, Output and Feature main item. Global items update the running
 * size, count and id, and Push and Pop save and restore them on a stack; local items and long
 * items are skipped. The bit totals are then rounded up to bytes, and the length helpers take the
 * longest report plus one id byte.
 */
#include "hid/report_descriptor.h"

#include <algorithm>
#include <vector>

namespace velt::boardio::hid {
namespace {

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

// Main item tags.
constexpr std::uint8_t kInput = 0x8;
constexpr std::uint8_t kOutput = 0x9;
constexpr std::uint8_t kFeature = 0xB;
// Global item tags.
constexpr std::uint8_t kReportSize = 0x7;
constexpr std::uint8_t kReportId = 0x8;
constexpr std::uint8_t kReportCount = 0x9;
constexpr std::uint8_t kPush = 0xA;
constexpr std::uint8_t kPop = 0xB;

constexpr std::uint8_t kLongItemPrefix = 0xFE;

// The global values that matter for lengths; main items before any Report ID are counted under id
// 0.
struct GlobalState {
    std::uint32_t report_size = 0;
    std::uint32_t report_count = 0;
    std::uint8_t report_id = 0;
};

// Bits so far per report id; 64 bits so that no descriptor can wrap them.
using BitCounts = std::map<std::uint8_t, std::uint64_t>;

// Little-endian and unsigned: the bytes 0x00 0x02 give 512, and an item without data gives 0.
std::uint32_t ReadValue(std::span<const std::uint8_t> data) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    }
    return value;
}

// Rounds up, so 12 bits make 2 bytes. The cap keeps the +1 in WindowsLength from wrapping a
// uint32.
std::map<std::uint8_t, std::uint32_t> ToBytes(const BitCounts& bits) {
    std::map<std::uint8_t, std::uint32_t> bytes;
    for (const auto& [id, count] : bits) {
        bytes[id] =
            static_cast<std::uint32_t>(std::min<std::uint64_t>((count + 7) / 8, 0xFFFFFFF0u));
    }
    return bytes;
}

std::uint32_t WindowsLength(const std::map<std::uint8_t, std::uint32_t>& bytes) {
    std::uint32_t longest = 0;
    for (const auto& entry : bytes) {
        longest = std::max(longest, entry.second);
    }
    return bytes.empty() ? 0 : longest + 1;
}

}  // namespace

std::uint32_t ReportLayout::InputReportLength() const {
    return WindowsLength(input_bytes);
}
std::uint32_t ReportLayout::OutputReportLength() const {
    return WindowsLength(output_bytes);
}

std::optional<ReportLayout> ParseReportDescriptor(std::span<const std::uint8_t> descriptor) {
    GlobalState global;
    std::vector<GlobalState> pushed;
    BitCounts input, output, feature;
    ReportLayout layout;
    std::size_t at = 0;
    while (at < descriptor.size()) {
        const std::uint8_t prefix = descriptor[at];
        if (prefix == kLongItemPrefix) {
            if (at + 1 >= descriptor.size()) {
                return std::nullopt;
            }
            // A long item is the prefix, a data size byte, a tag byte and that many data bytes.
            at += 3 + descriptor[at + 1];
            if (at > descriptor.size()) {
                return std::nullopt;
            }
            continue;
        }
        // Size code 3 means 4 data bytes. For 0x95 0x40, tag 9, type 1 and one data byte give
        // Report Count = 64.
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + size > descriptor.size()) {
            return std::nullopt;
        }
        const std::uint32_t value = ReadValue(descriptor.subspan(at + 1, size));
        const auto type = static_cast<ItemType>((prefix >> 2) & 3);
        const std::uint8_t tag = prefix >> 4;
        at += 1 + size;

        if (type == kMain && (tag == kInput || tag == kOutput || tag == kFeature)) {
            BitCounts& bits = tag == kInput ? input : tag == kOutput ? output : feature;
            // A main item whose size or count is 0 still creates an entry, so that direction then
            // gets a length of at least 1.
            bits[global.report_id] +=
                static_cast<std::uint64_t>(global.report_size) * global.report_count;
        } else if (type == kGlobal) {
            switch (tag) {
                case kReportSize:
                    global.report_size = value;
                    break;
                case kReportCount:
                    global.report_count = value;
                    break;
                case kReportId:
                    // Report id 0 stands for a device without numbered reports, so a descriptor
                    // that declares it is refused.
                    if (value == 0 || value > 0xFF) {
                        return std::nullopt;
                    }
                    global.report_id = static_cast<std::uint8_t>(value);
                    layout.numbered = true;
                    break;
                case kPush:
                    pushed.push_back(global);
                    break;
                case kPop:
                    // A Pop without a matching Push is ignored rather than refused.
                    if (!pushed.empty()) {
                        global = pushed.back();
                        pushed.pop_back();
                    }
                    break;
                default:
                    break;
            }
        }
    }
    layout.input_bytes = ToBytes(input);
    layout.output_bytes = ToBytes(output);
    layout.feature_bytes = ToBytes(feature);
    return layout;
}

}  // namespace velt::boardio::hid
