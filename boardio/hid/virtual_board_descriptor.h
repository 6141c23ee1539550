#pragma once

// The descriptor of a virtual board: "SERIAL.board" in the virtual board
// folder, text, one key=value a line. Keys: vendor_id, product_id, version,
// serial, pipe0, pipe1 (socket file names in the folder), pipe0_input_length,
// pipe0_output_length, pipe1_input_length, pipe1_output_length (bytes, report
// id included). Numbers are decimal or hexadecimal with "0x". Unknown keys
// are ignored.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The entries of `folder`, unsorted; empty when it cannot be listed. Never
// throws.
std::vector<std::filesystem::path> ListFolder(const std::string& folder);

// Far above any real descriptor; a bigger file is garbage.
inline constexpr std::size_t kMaxDescriptorBytes = 16 * 1024;

enum class DescriptorFileStatus { kRead, kVanished, kRefused };

struct DescriptorFile {
    DescriptorFileStatus status = DescriptorFileStatus::kRefused;
    std::string text;     // kRead
    std::string problem;  // kRefused: why
};

// The one reader of descriptor files. The file is opened without blocking
// and without following a link, and read only when it is a regular file of
// at most kMaxDescriptorBytes: a FIFO would block the reader for ever, a
// huge file would fill memory, and a link may point at a device.
DescriptorFile ReadDescriptorFile(const std::string& path);

// Reads and parses the descriptor at `path`. A refused or unusable one is
// noted as a problem, once until its problem changes; one that vanished
// before it could be opened is a board that left and is not noted.
std::optional<VirtualBoardDescriptor> LoadVirtualBoardDescriptor(const std::string& path);

}  // namespace velt::boardio::hid
