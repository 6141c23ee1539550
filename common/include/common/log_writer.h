#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// The diagnostic log of the controller and of the modules: one line per
// call in the shared line format, appended with one open-write-close so that
// other programs can read and rotate the file at any time.
class LogWriter {
public:
    LogWriter();
    virtual ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void SetLogPath(const std::string& path);
    // Switching on writes the header block.
    void SetLogEnabled(uint8_t on);
    // Thread-safe; returns at once when logging is off.
    void WriteLog(int32_t level, const char* source, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void WriteLogHeader();

    // True while the controller holds the logging mutex.
    static uint8_t LoggingMutexExists();

    bool IsLogEnabled() const { return file_switch_.load() != 0; }
    std::string LogPath() const;

    // Lines of the message itself are cut to this many characters.
    static constexpr int kMaxMessageLength = 499;

private:
    void AppendLine(const std::string& line);

    mutable std::mutex file_lock_;  // guards file_path_ and the file appends
    std::atomic<uint8_t> file_switch_{0};
    std::atomic<uint8_t> echo_switch_{0};
    std::string file_path_;
};

// A module's log writer: the file `file` in the folder `folder` of the
// application-data folder's "Quillmark Limited", on when the controller
// logs at the moment it is made.
class CPackageLogger : public LogWriter {
public:
    explicit CPackageLogger(const std::string& folder = "VELT-CDU",
                            const std::string& file = "VELT-CDU");
};

namespace velt::log {

// The line as the writer formats it; exposed for tests and tools.
std::string FormatLine(int32_t level, const char* source, const std::string& message);

// "<app data>/Quillmark Limited/<folder>", or empty when there is no
// application-data folder.
std::string CompanyFolder(const std::string& folder);

}  // namespace velt::log
