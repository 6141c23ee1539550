#pragma once

#include <optional>
#include <string>

namespace velt::vboard {

// The board folder, or why there is none.
struct BoardFolder {
    std::string path;
    std::string error;
};

// `dir` when given, else $VELT_CDU_VBOARD_DIR, else <runtime folder>/vboards.
// The path is made absolute. With `create`, a missing folder is made (mode
// 0700, parents as needed); inside the runtime folder, that folder is made
// and checked as the controller does.
BoardFolder FindBoardFolder(const std::optional<std::string>& dir, bool create);

}  // namespace velt::vboard
