// Virtual board descriptors as anyone may write them into the board folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "hid/hid_backend.h"
#include "hid/virtual_board_descriptor.h"

using namespace velt::boardio::hid;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    // The parser reports through two channels, the optional result and problem, and the checks
    // below require that they agree.
    const auto board = ParseVirtualBoardDescriptor(text, &problem);
    if (!board) {
        Require(!problem.empty(), "a refused descriptor says why");
        return 0;
    }
    Require(problem.empty(), "an accepted descriptor has no problem");
    // The serial's length is capped at eight.
    Require(board->serial.size() <= 8, "the serial number fits the transport's buffer");
    for (int pipe = 0; pipe < 2; ++pipe) {
        // Each of the two pipes must name a plain file name: no slash and no "..", so it cannot
        // lead out of the board folder.
        const std::string& socket = board->pipe_socket[pipe];
        Require(!socket.empty() && socket.find('/') == std::string::npos &&
                    socket.find("..") == std::string::npos,
                "socket names stay inside the folder");
        // Input and output lengths for both pipes are bounded by kMaxReportLength.
        Require(board->input_length[pipe] <= kMaxReportLength &&
                    board->output_length[pipe] <= kMaxReportLength,
                "report lengths fit a report");
    }
    return 0;
}
