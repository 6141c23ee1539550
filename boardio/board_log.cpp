/*
 * Writes a text log of board faults, one file per opening thread per day. Open decides whether
 * logging is on (forced, or when the switch mutex exists), creates the day's folder, fixes the
 * file path and writes a header into a new file. WriteLine formats a timestamped line, and Append
 * opens the file, writes, flushes and closes it again under file_lock_. Close only turns logging
 * off and forgets the path. ReportBoardFault runs the whole sequence on a temporary log that is
 * forced on.
 */
#include "boardio/board_log.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "platform/folders.h"
#include "platform/named_objects.h"

namespace velt::boardio {
namespace {

constexpr const char* kStars =
    "********************************************************************************\n";

constexpr const char* kNotice[12] = {
    "** This log records faults that the board layer of VELT-CDU met while\n",
    "** talking to CDU boards. It is written for the support of the program\n",
    "** and holds no personal data beyond the path of the program and the\n",
    "** numbers of the process and the thread that wrote it.\n",
    "** \n",
    "** The software is provided as is, without warranty of any kind. Use of\n",
    "** the software and of this log is subject to the terms of use that came\n",
    "** with the program. You may pass this file on to the maker of the\n",
    "** program to report a problem; please do not change it before you do,\n",
    "** since its lines are read by tools as well as by people.\n",
    "** \n",
    "** Remove the folder of a day when you no longer need its logs.\n",
};

std::time_t SystemNow() {
    return std::time(nullptr);
}
std::uint32_t SystemThreadId() {
    return static_cast<std::uint32_t>(gettid());
}

// "%m/%d/%y" or "%H:%M:%S" of `when` in local time.
std::string LocalText(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// Returns the running executable's path from /proc/self/exe. On failure it returns an empty string
// and stores errno in *error, which is left untouched on success.
std::string ProgramPath(int* error) {
    char path[PATH_MAX];
    // readlink does not terminate the text, so one byte is held back for the terminator written
    // below.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
        *error = errno;
        return {};
    }
    path[length] = '\0';
    return path;
}

}  // namespace

// An empty hook falls back to system time or the kernel thread id, so a caller may replace just
// one of them.
BoardLog::BoardLog(BoardLogClock clock) : clock_(std::move(clock)) {
    if (!clock_.now) {
        clock_.now = SystemNow;
    }
    if (!clock_.thread_id) {
        clock_.thread_id = SystemThreadId;
    }
}

BoardLog::~BoardLog() {
    Close();
}

void BoardLog::Open(bool force) {
    std::lock_guard<std::mutex> file_guard(file_lock_);
    // The path is cleared first, so every early return below leaves Append doing nothing.
    enabled_ = force || platform::NamedMutex::Exists(kBoardLogSwitchMutex);
    path_.clear();
    if (!enabled_) {
        return;
    }
    const platform::FolderResult app_data = platform::AppDataFolder();
    if (!app_data.ok()) {
        return;  // lines are lost without a folder
    }
    // Each '/' becomes '-', so the date forms one folder name, mm-dd-yy, rather than three nested
    // folders.
    std::string day = LocalText(clock_.now(), "%m/%d/%y");
    for (char& c : day) {
        c = c == '/' ? '-' : c;
    }
    const std::string folder = app_data.path + "/Quillmark Limited/Controller Logs/" + day;
    if (!platform::CreateFolderWithParents(folder)) {
        return;
    }
    char file_name[64];
    // The file is named by the opening thread's id in hex. For example, thread 4660 gives a name
    // ending in "- 1234.log".
    std::snprintf(file_name, sizeof file_name, "/pinFUSION Controller - %X.log",
                  clock_.thread_id());
    path_ = folder + file_name;
    std::error_code error;
    // The header goes only into a file that does not exist yet. Opening again on the same day
    // appends to the old file without a second header.
    if (!std::filesystem::exists(path_, error)) {
        if (std::FILE* file = std::fopen(path_.c_str(), "a")) {
            WriteHeader(file);
            std::fclose(file);
        }
    }
}

void BoardLog::WriteHeader(std::FILE* file) {
    std::fputs(kStars, file);
    std::fputs(kStars, file);
    std::fputs("** pinFUSION Controller Log\n", file);
    std::fputs("** --------------------------\n", file);
    std::fputs("** \n", file);
    for (const char* line : kNotice) {
        std::fputs(line, file);
    }
    std::fputs("** \n", file);
    std::fputs("** \n", file);
    int error = 0;
    const std::string program = ProgramPath(&error);
    if (program.empty()) {
        std::fprintf(file, "** Module name unavailable.  Error %d\n", error);
    } else {
        std::fprintf(file, "** Module Name:     %s\n", program.c_str());
    }
    std::fprintf(file, "** Thread ID:       %X\n", clock_.thread_id());
    std::fprintf(file, "** Process ID:      %X\n", static_cast<unsigned>(getpid()));
    std::fputs("** \n", file);
    std::fputs(kStars, file);
    std::fputs(kStars, file);
}

void BoardLog::WriteLine(int level, const char* source, const char* format, ...) {
    // Level 3 skips the enabled check, but it still needs a path from Open, because Append drops
    // lines while path_ is empty.
    if (level != 3 && !IsEnabled()) {
        return;
    }
    char message[kMaxMessage + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    const std::time_t now = clock_.now();
    char line[kMaxLine + 1];
    // The line holds the date, the time, the level, the thread id as eight hex digits, and the
    // source right-aligned in 25 characters.
    std::snprintf(line, sizeof line, "%s %s %d [%.08X] [%25s]: %s",
                  LocalText(now, "%m/%d/%y").c_str(), LocalText(now, "%H:%M:%S").c_str(), level,
                  clock_.thread_id(), source != nullptr ? source : "", message);
    std::string text = line;
    // A line cut at kMaxLine may lose its newline, so one is added whenever the text does not end
    // in one.
    if (text.empty() || text.back() != '\n') {
        text += '\n';
    }
    Append(text);
}

void BoardLog::Append(const std::string& text) {
    std::lock_guard<std::mutex> file_guard(file_lock_);
    if (path_.empty()) {
        return;
    }
    // The file is opened, flushed and closed for each line, so no handle stays open and Close has
    // nothing to release.
    if (std::FILE* file = std::fopen(path_.c_str(), "a")) {
        std::fputs(text.c_str(), file);
        std::fflush(file);
        std::fclose(file);
    }
}

void BoardLog::Close() {
    std::lock_guard<std::mutex> file_guard(file_lock_);
    enabled_ = false;
    path_.clear();
}

bool BoardLog::IsEnabled() const {
    std::lock_guard<std::mutex> file_guard(file_lock_);
    return enabled_;
}

std::string BoardLog::Path() const {
    std::lock_guard<std::mutex> file_guard(file_lock_);
    return path_;
}

// Writes the fault's code, address and parameters, plus an explanation for access violations and
// stack overflows. Returns true only for those two codes.
bool ReportBoardFault(const BoardFault& fault, const char* source, BoardLogClock clock) {
    BoardLog log(std::move(clock));
    log.Open(true);
    log.WriteLine(3, source,
                  "Exception 0x%.08X at address 0x%.08llX: %u parameters, first parameter %llu",
                  fault.code, static_cast<unsigned long long>(fault.address), fault.parameter_count,
                  static_cast<unsigned long long>(fault.first_parameter));
    bool handled = false;
    if (fault.code == kFaultAccessViolation) {
        log.WriteLine(
            3, source,
            "The thread tried to read from or write to a virtual address for which it does not "
            "have the appropriate access.");
        handled = true;
    } else if (fault.code == kFaultStackOverflow) {
        log.WriteLine(3, source, "The thread used up its stack.");
        handled = true;
    }
    log.Close();
    return handled;
}

}  // namespace velt::boardio
