/*
 * WriteLog formats a message and passes it through FormatLine, which makes a line with date, time,
 * level, thread id and a right-aligned source. The line is then echoed to stderr and appended to
 * the file, as each switch allows. Appending opens, writes and closes the file for every line
 * under file_lock_, which also guards the path. Switching logging on writes a header of system
 * facts through the same WriteLog path. CPackageLogger points the writer at its folder under the
 * application-data folder and turns it on only when the controller's logging mutex exists.
 */
#include "common/log_writer.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/module_interface.h"
#include "platform/folders.h"
#include "platform/named_objects.h"
#include "platform/unique_fd.h"
#include "platform/version.h"

namespace {

constexpr const char* kInitialLogPath = "pinFUSION.log";
constexpr int kMaxEnvironmentValue = 259;
constexpr std::size_t kSourceWidth = 25;

// Unset values and values longer than 259 characters both come back empty.
std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || std::string_view(value).size() > kMaxEnvironmentValue) {
        return "";
    }
    return value;
}

std::string ComputerName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps the zero-filled last byte as a terminator, even
    // when the name is cut.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        return "";
    }
    return name;
}

// The header's system lines name this system's own facts, not the Windows
// variables they were read from.
std::string OperatingSystem() {
    utsname names{};
    if (uname(&names) != 0) {
        return "";
    }
    // Joins the kernel name and release from uname with a space; empty when uname fails.
    return std::string(names.sysname) + " " + names.release;
}

std::string MachineArchitecture() {
    utsname names{};
    return uname(&names) == 0 ? names.machine : "";
}

constexpr const char* kRootFileSystem = "/";

std::string HeaderVersion() {
    const std::string version = velt::platform::VersionText();
    return version.empty() ? "N/A" : version;
}

}  // namespace

namespace velt::log {

std::string FormatLine(int32_t level, const char* source, const std::string& message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    char time_of_day[16];
    std::strftime(date, sizeof(date), "%m/%d/%y", &local);
    std::strftime(time_of_day, sizeof(time_of_day), "%H:%M:%S", &local);
    // The kernel thread id, so that lines from different threads of one process can be told apart.
    const auto thread_id = static_cast<unsigned>(::syscall(SYS_gettid));

    char prefix[64];
    // The thread id is printed as at least eight lower-case hex digits, zero-padded.
    std::snprintf(prefix, sizeof(prefix), "%s %s %d %.08x [", date, time_of_day, level, thread_id);
    // The source is right-aligned in 25 columns; a longer one is printed whole.
    const std::string_view src = source != nullptr ? source : "";
    std::string line(prefix);
    // For example, "Disclosure" has 10 characters and gets 15 spaces in front of it.
    if (src.size() < kSourceWidth) {
        line.append(kSourceWidth - src.size(), ' ');
    }
    line.append(src);
    line.append("] ");
    line.append(message);
    // A newline is added only when the message does not already end with one, so a trailing
    // newline is not doubled.
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    return line;
}

std::string CompanyFolder(const std::string& folder) {
    const auto app_data = velt::platform::AppDataFolder();
    if (!app_data.ok() || app_data.path.empty()) {
        return "";
    }
    return app_data.path + "/Quillmark Limited/" + folder;
}

}  // namespace velt::log

// This path is relative, so until SetLogPath is called, lines go into the process's working
// directory.
LogWriter::LogWriter() : file_path_(kInitialLogPath) {}

LogWriter::~LogWriter() = default;

void LogWriter::SetLogPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(file_lock_);
    file_path_ = path;
}

std::string LogWriter::LogPath() const {
    std::lock_guard<std::mutex> guard(file_lock_);
    return file_path_;
}

void LogWriter::SetLogEnabled(uint8_t on) {
    // The switch is stored before the header is written, since WriteLog drops lines while the
    // switch is 0. Only the value 1 writes the header, and 1 is also the value WriteLog needs to
    // append to the file.
    file_switch_.store(on);
    if (on == 1) {
        WriteLogHeader();
    }
}

void LogWriter::WriteLog(int32_t level, const char* source, const char* format, ...) {
    if (echo_switch_.load() == 0 && file_switch_.load() == 0) {
        return;
    }
    if (format == nullptr) {
        return;
    }
    // vsnprintf cuts the message to 499 characters plus the terminator. A negative result drops
    // the whole line.
    char message[kMaxMessageLength + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (written < 0) {
        return;
    }
    const std::string line = velt::log::FormatLine(level, source, message);
    if (line.empty()) {
        return;
    }
    if (echo_switch_.load() == 1) {
        std::fputs(line.c_str(), stderr);
    }
    if (file_switch_.load() == 1) {
        AppendLine(line);
    }
}

void LogWriter::AppendLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(file_lock_);
    // The file is created with mode 0644 if it is missing. O_APPEND puts each write at the file's
    // current end, even when other programs write to or rotate the file.
    const velt::platform::UniqueFd fd(
        ::open(file_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        // An unwritable log loses the line; later lines try again.
        return;
    }
    // One write of the whole line, so writers sharing the file never interleave inside a line.
    const ssize_t ignored = ::write(fd.Get(), line.data(), line.size());
    (void)ignored;
}

void LogWriter::WriteLogHeader() {
    constexpr const char* kSource = "Disclosure";
    const std::string stars78(78, '*');
    const std::string stars30(30, '*');
    // Every header line goes through WriteLog at level 1 under the source "Disclosure", so it is
    // formatted and filtered like any other line.
    WriteLog(1, kSource, "%s", stars78.c_str());
    WriteLog(1, kSource, "* This log is written by VELT-CDU for diagnosing problems with");
    WriteLog(1, kSource, "* CDU panels and integration modules. It may name your computer,");
    WriteLog(1, kSource, "* your folders and the settings of your system.");
    WriteLog(1, kSource, "* Share it only with the people who help you with VELT-CDU.");
    WriteLog(1, kSource, "* Logging slows the controller down a little; switch it off in");
    WriteLog(1, kSource, "* the configuration when you no longer need it.");
    WriteLog(1, kSource, "* The file grows until you delete or rotate it.");
    WriteLog(1, kSource, "%s", stars78.c_str());
    WriteLog(1, kSource, "%s", stars30.c_str());
    WriteLog(1, kSource, "*     General Information     ");
    WriteLog(1, kSource, "%s", stars30.c_str());
    WriteLog(1, kSource, "* File Version: %s", HeaderVersion().c_str());
    WriteLog(1, kSource, "* Computer Name: %s", ComputerName().c_str());
    WriteLog(1, kSource, "* WOW64: %d", 0);
    WriteLog(1, kSource, "* Environment OS: %s", OperatingSystem().c_str());
    WriteLog(1, kSource, "* Processor Architecture: %s", MachineArchitecture().c_str());
    // These lines read Windows-named environment variables and print empty text where those are
    // unset.
    WriteLog(1, kSource, "* Processor Identifier: %s",
             EnvironmentValue("PROCESSOR_IDENTIFIER").c_str());
    WriteLog(1, kSource, "* Processor Level: %s", EnvironmentValue("PROCESSOR_LEVEL").c_str());
    WriteLog(1, kSource, "* Processor Revision: %s",
             EnvironmentValue("PROCESSOR_REVISION").c_str());
    WriteLog(1, kSource, "* System Drive: %s", kRootFileSystem);
    WriteLog(1, kSource, "* System Root: %s", EnvironmentValue("SystemRoot").c_str());
    WriteLog(1, kSource, "* TEMP Folder: %s", EnvironmentValue("TEMP").c_str());
    WriteLog(1, kSource, "* TMP Folder: %s", EnvironmentValue("TMP").c_str());
    WriteLog(1, kSource, "* APPDATA Folder: %s", velt::log::CompanyFolder("VELT-CDU").c_str());
    WriteLog(1, kSource, "%s", stars30.c_str());
    WriteLog(1, kSource, "%s", stars30.c_str());
}

uint8_t LogWriter::LoggingMutexExists() {
    // Returned as 1 or 0, so the result can go straight to SetLogEnabled.
    return velt::platform::NamedMutex::Exists(velt::module::kLoggingMutexName) ? 1 : 0;
}

CPackageLogger::CPackageLogger(const std::string& folder, const std::string& file) {
    const std::string path = velt::log::CompanyFolder(folder);
    if (path.empty()) {
        // No application-data folder: leave the writer off rather than write
        // into the file system's root.
        SetLogPath("");
        return;
    }
    // The folder is made before the path is set, and the path is set before logging is switched
    // on, so the header goes into this file rather than into the initial one.
    velt::platform::CreateFolderWithParents(path);
    SetLogPath(path + "/" + file);
    SetLogEnabled(LoggingMutexExists());
}
