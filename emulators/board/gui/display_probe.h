#pragma once

#include <string>

namespace velt::vboard::gui {

// True when a display is there to open windows on; else `why` says what is
// missing. Asked before Qt starts, since Qt ends the process without one.
bool DisplayAvailable(std::string* why);

}  // namespace velt::vboard::gui
