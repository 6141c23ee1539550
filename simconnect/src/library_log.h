#pragma once

// The library's own log: "SimConnect.log" beside the modules' logs, on when
// the controller logs at the moment the library first needs it.

#include <string>

class LogWriter;

namespace velt::simconnect {

LogWriter& Log();

// Logs `text` under `topic` unless it is what the last line of that topic
// said, so a retry every few seconds does not repeat itself.
void LogOnce(const char* source, const std::string& topic, const std::string& text);

}  // namespace velt::simconnect
