#pragma once

// The descriptor of a virtual board: "SERIAL.board" in the virtual board
// folder, text, one key=value a line. Keys: vendor_id, product_id, version,
// serial, pipe0, pipe1 (socket file names in the folder), pipe0_input_length,
// pipe0_output_length, pipe1_input_length, pipe1_output_length (bytes, report
// id included). Numbers are decimal or hexadecimal with "0x". Unknown keys
// are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velt::boardio::hid {

struct VirtualBoardDescriptor {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t version = 0;
    std::u16string serial;  // empty: the board has none
    std::string pipe_socket[2];
    std::uint32_t input_length[2] = {0, 0};
    std::uint32_t output_length[2] = {0, 0};
};

// nullopt, with the reason in `problem`, when a field is missing or
// unusable: a number out of range, a report length outside 1..64 (0 allowed
// for a direction the pipe does not have), a socket name that leaves the
// folder. A serial number longer than 8 characters is cut to 8, as the
// transport's serial number buffer would.
std::optional<VirtualBoardDescriptor> ParseVirtualBoardDescriptor(std::string_view text,
                                                                  std::string* problem);

// $VELT_CDU_VBOARD_DIR, else <runtime folder>/vboards; empty when neither can
// be had.
std::string VirtualBoardFolder();

inline constexpr std::string_view kBoardDescriptorSuffix = ".board";

}  // namespace velt::boardio::hid
