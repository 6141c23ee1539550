// Report lengths read from HID report descriptors, per report id and
// direction, and the Windows lengths built from them.

#include <gtest/gtest.h>

#include <vector>

#include "hid/report_descriptor.h"

namespace velt::boardio::hid {
namespace {

using Bytes = std::map<std::uint8_t, std::uint32_t>;
using Descriptor = std::vector<std::uint8_t>;

// Vendor page, one application collection around `body`.
Descriptor Application(const Descriptor& body) {
    // Built element by element: GCC 12 at -O2 warns falsely on a range insert here.
    Descriptor d;
    // Seven opening bytes plus the body plus the closing byte.
    d.reserve(body.size() + 8);
    for (const std::uint8_t byte : {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}) {
        d.push_back(byte);
    }
    for (const std::uint8_t byte : body) {
        d.push_back(byte);
    }
    // Closes the application collection. An empty body still gives a well-formed eight-byte
    // descriptor.
    d.push_back(0xC0);
    return d;
}

// Id 0 in the maps stands for unnumbered reports. Each expected length is the largest byte count
// in that direction plus one for the report id byte, or 0 when the direction has no reports. For
// example, the numbered case's largest input of 7 gives 8, the push/pop case's 8 gives 9, and
// feature-only gives 0 for both. The last case is a descriptor of no bytes, which must parse to an
// empty layout, not fail.
TEST(ReportDescriptorTest, LengthsPerReportIdAndDirection) {
    const struct {
        const char* what;
        Descriptor descriptor;
        Bytes input, output, feature;
        bool numbered;
        std::uint32_t input_length, output_length;
    } cases[] = {
        {"port interface, unnumbered",
         Application({0x75, 0x08, 0x95, 0x04, 0x09, 0x01, 0x91, 0x02,  // output 4 x 8 bits
                      0x95, 0x04, 0x09, 0x01, 0x81, 0x02}),            // input 4 x 8 bits
         {{0, 4}},
         {{0, 4}},
         {},
         false,
         5,
         5},
        {"function interface, numbered",
         Application({0x85, 0x01, 0x75, 0x08, 0x95, 0x07, 0x09, 0x01, 0x81, 0x02,
                      0x09, 0x01, 0x91, 0x02, 0x85, 0x19, 0x95, 0x03, 0x81, 0x02,
                      0x85, 0x20, 0x75, 0x01, 0x95, 0x01, 0x91, 0x02, 0xB1, 0x02}),
         {{1, 7}, {0x19, 3}},
         {{1, 7}, {0x20, 1}},
         {{0x20, 1}},
         true,
         8,
         8},
        {"bits of several items share bytes, padding counts",
         Application({0x75, 0x01, 0x95, 0x05, 0x81, 0x02, 0x75, 0x03, 0x95, 0x01, 0x81, 0x03, 0x75,
                      0x0C, 0x95, 0x01, 0x91, 0x02}),
         {{0, 1}},
         {{0, 2}},
         {},
         false,
         2,
         3},
        {"push and pop restore size and count",
         Application(
             {0x75, 0x08, 0x95, 0x04, 0xA4, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x81, 0x02}),
         {{0, 8}},
         {},
         {},
         false,
         9,
         0},
        {"four-byte data and a long item",
         Application({0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x02, 0x00, 0x00, 0x00, 0xFE, 0x02, 0x10,
                      0xAA, 0xBB, 0x81, 0x02}),
         {{0, 2}},
         {},
         {},
         false,
         3,
         0},
        {"feature reports only",
         Application({0x75, 0x08, 0x95, 0x02, 0xB1, 0x02}),
         {},
         {},
         {{0, 2}},
         false,
         0,
         0},
        {"empty", {}, {}, {}, {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = ParseReportDescriptor(c.descriptor);
        // ASSERT inside the loop ends the whole test at the first case that fails to parse, so
        // later cases go unchecked.
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->input_bytes, c.input);
        EXPECT_EQ(layout->output_bytes, c.output);
        EXPECT_EQ(layout->feature_bytes, c.feature);
        EXPECT_EQ(layout->numbered, c.numbered);
        EXPECT_EQ(layout->InputReportLength(), c.input_length);
        EXPECT_EQ(layout->OutputReportLength(), c.output_length);
    }
}

// Truncated short, four-byte or long items, and report ids outside 1..255, must make the parser
// return no layout at all rather than a partial one.
TEST(ReportDescriptorTest, RejectsBrokenDescriptors) {
    const struct {
        const char* what;
        Descriptor descriptor;
    } cases[] = {
        {"item cut short", {0x75, 0x08, 0x95}},
        {"four-byte item cut short", {0x97, 0x01, 0x00}},
        {"long item cut short", {0xFE, 0x05, 0x10, 0x00}},
        {"long item without its size", {0xFE}},
        {"report id 0", Application({0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02})},
        {"report id above 255", {0x86, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        // Streams the case name in place of SCOPED_TRACE. EXPECT keeps the loop going, so every
        // case is reported.
        EXPECT_FALSE(ParseReportDescriptor(c.descriptor).has_value()) << c.what;
    }
}

}  // namespace
}  // namespace velt::boardio::hid
