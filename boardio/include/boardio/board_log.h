#pragma once

// The board layer's own small log: one file per day and thread under
//   <application data>/Quillmark Limited/Controller Logs/MM-DD-YY/
//     pinFUSION Controller - <thread id, upper-case hex>.log
// A log opened without force writes only while some process holds the
// switch mutex, so diagnostics can be switched on from outside.

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace velt::boardio {

inline constexpr const char* kBoardLogSwitchMutex =
    "pinFUSION Controller - {7C95CB13-EB25-4419-8614-A5C93109AFB3}";

// Where the log takes the time and the thread id from; tests fix both.
struct BoardLogClock {
    std::function<std::time_t()> now;
    std::function<std::uint32_t()> thread_id;
};

class BoardLog {
public:
    // Lines longer than these are cut.
    static constexpr std::size_t kMaxMessage = 499;
    static constexpr std::size_t kMaxLine = 2047;

    explicit BoardLog(BoardLogClock clock = {});
    ~BoardLog();
    BoardLog(const BoardLog&) = delete;
    BoardLog& operator=(const BoardLog&) = delete;

    // Without force the log stays disabled unless the switch mutex exists.
    // Enabled: makes the day's folder and writes the header into a new file.
    void Open(bool force);
    // Nothing when the level is not 3 and the log is disabled. A line that
    // cannot be written is lost silently.
    void WriteLine(int level, const char* source, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void Close();

    bool IsEnabled() const;
    // Empty while disabled.
    std::string Path() const;

private:
    void WriteHeader(std::FILE* file);
    void Append(const std::string& text);

    BoardLogClock clock_;
    mutable std::mutex file_lock_;  // guards path_, enabled_ and the file
    std::string path_;
    bool enabled_ = false;
};

// A hardware fault as the trap of a board read or write sees it.
struct BoardFault {
    std::uint32_t code = 0;
    std::uint64_t address = 0;
    std::uint32_t parameter_count = 0;
    std::uint64_t first_parameter = 0;  // invalid access: 0 read, 1 write
};

inline constexpr std::uint32_t kFaultAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kFaultStackOverflow = 0xC00000FD;

// Writes the fault to a forced board log under `source`
// ("CpinFUSIONController::Write" ...). True when the fault counts as handled
// (an invalid memory access or an exhausted stack); others pass on.
bool ReportBoardFault(const BoardFault& fault, const char* source, BoardLogClock clock = {});

}  // namespace velt::boardio
