// HID report descriptors as a device (or a broken one) hands them over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "fuzz_check.h"
#include "hid/report_descriptor.h"

using velt::boardio::hid::ParseReportDescriptor;

namespace {

// The longest report of a direction plus the id byte, or 0.
void CheckLength(const std::map<std::uint8_t, std::uint32_t>& reports, std::uint32_t length) {
    std::uint32_t longest = 0;
    for (const auto& [id, bytes] : reports) {
        longest = std::max(longest, bytes);
    }
    Require(length == (reports.empty() ? 0 : longest + 1), "report length is the longest + 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto layout = ParseReportDescriptor(std::span<const std::uint8_t>(data, size));
    if (!layout) {
        return 0;
    }
    for (const auto* reports :
         {&layout->input_bytes, &layout->output_bytes, &layout->feature_bytes}) {
        Require(
            layout->numbered || reports->empty() || (reports->size() == 1 && reports->contains(0)),
            "reports without ids are all report 0");
    }
    CheckLength(layout->input_bytes, layout->InputReportLength());
    CheckLength(layout->output_bytes, layout->OutputReportLength());
    return 0;
}
