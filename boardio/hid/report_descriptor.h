#pragma once

// Report lengths from a HID report descriptor, as Windows derives its
// capabilities: per report id and direction Report Size × Report Count summed
// over the main items, rounded up to bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace velt::boardio::hid {

struct ReportLayout {
    // Data bytes per report id (0 when the device has no numbered reports),
    // without the id byte.
    std::map<std::uint8_t, std::uint32_t> input_bytes;
    std::map<std::uint8_t, std::uint32_t> output_bytes;
    std::map<std::uint8_t, std::uint32_t> feature_bytes;
    bool numbered = false;

    // The Windows report lengths: the longest report plus the id byte, which
    // is counted also for a device without numbered reports; 0 when there is
    // no report of that direction.
    std::uint32_t InputReportLength() const;
    std::uint32_t OutputReportLength() const;
};

// nullopt for a descriptor that ends inside an item or uses report id 0.
std::optional<ReportLayout> ParseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace velt::boardio::hid
