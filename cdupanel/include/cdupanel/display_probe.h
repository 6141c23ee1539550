#pragma once

// Whether the windows can open: Qt ends the process when its platform has no
// display, so the program looks before it starts Qt.

#include <string>

namespace velt::cdupanel {

// True when a display is there to open windows on; else `why` says what is
// missing, in a few words.
bool DisplayAvailable(std::string* why);

}  // namespace velt::cdupanel
