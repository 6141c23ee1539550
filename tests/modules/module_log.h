#pragma once

// The lines of a module's log file, split into their fields, for tests that
// check what a module wrote and at which level.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace velt::test {

struct LogLine {
    int level = -1;
    std::string source;
    std::string message;  // without the line's end
};

// The file in the modules' log folder (debug logging on).
inline std::filesystem::path ModuleLogPath(const std::string& file) {
    return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Quillmark Limited" /
           "VELT-CDU" / file;
}

// "MM/DD/YY HH:MM:SS LEVEL THREAD [   SOURCE] MESSAGE"; the header block and
// anything else that is not such a line is left out.
inline std::vector<LogLine> ReadLogLines(const std::filesystem::path& path) {
    std::vector<LogLine> lines;
    std::istringstream in(ReadFile(path));
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        std::string date, time, thread;
        LogLine line;
        if (!(fields >> date >> time >> line.level >> thread)) continue;
        const auto open = text.find('[');
        const auto close = text.find("] ", open);
        if (open == std::string::npos || close == std::string::npos) continue;
        line.source = text.substr(open + 1, close - open - 1);
        line.source.erase(0, line.source.find_first_not_of(' '));
        line.message = text.substr(close + 2);
        lines.push_back(line);
    }
    return lines;
}

inline int CountMessages(const std::vector<LogLine>& lines, const std::string& message) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const LogLine& l) { return l.message == message; }));
}

inline bool HasMessageStartingWith(const std::vector<LogLine>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& l) { return l.message.rfind(start, 0) == 0; });
}

}  // namespace velt::test
