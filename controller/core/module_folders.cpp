/*
 * Reads the machine-wide list of extra module folders from a file in the system configuration
 * folder. GetFoldersFromRegistry opens it through ReadList, which accepts only a regular file of
 * at most 1 MiB and tells a missing file apart from other failures. A missing list is silent; a
 * skipped one is reported on standard error and in the log. The text read is parsed by
 * ReadModuleKeyValues, which keeps one trimmed folder per non-blank, non-comment line, in file
 * order.
 */
#include "core/module_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/log_writer.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace {

constexpr const char* kSource = "CConfigDlg::GetFoldersFromRegistry";
constexpr const char* kReadSource = "CConfigDlg::ReadModuleKeyValues";

// Strips spaces, tabs, CR and LF at both ends: "  /opt/mods\r" gives "/opt/mods"; a line of only
// blanks gives "".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    // last - first + 1 is the length of the kept span, both ends included.
    return text.substr(first, last - first + 1);
}

// Far above any list of folders; a bigger file is not read.
constexpr off_t kMaxListBytes = 1024 * 1024;

enum class ListRead { kRead, kMissing, kSkipped };

// The list's bytes. Opened without blocking and read only when it is a
// regular file: a FIFO put there would hang the reader for ever.
ListRead ReadList(const std::string& path, std::string* text, std::string* why) {
    // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY stops a terminal device
    // from becoming the controlling terminal.
    const velt::platform::UniqueFd fd(
        open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) {
        const int error = errno;
        *why = std::string("cannot open it: ") + std::strerror(error);
        // Only ENOENT counts as missing; a permission error or any other failure marks the list
        // skipped, so it gets reported.
        return error == ENOENT ? ListRead::kMissing : ListRead::kSkipped;
    }
    struct stat info {};
    ListRead result = ListRead::kRead;
    // fstat on the open descriptor checks the very file that was opened, not whatever the path
    // names later.
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "it is not a regular file";
        result = ListRead::kSkipped;
    } else if (info.st_size > kMaxListBytes) {
        *why = "it is larger than 1 MiB";
        result = ListRead::kSkipped;
    }
    char buffer[4096];
    ssize_t got = 0;
    // Reading ends at end of file (read returns 0), on an error, or once more than 1 MiB has been
    // gathered, for a file that grew after fstat.
    while (result == ListRead::kRead && (got = read(fd.Get(), buffer, sizeof buffer)) != 0 &&
           text->size() <= kMaxListBytes) {
        // A result of -1 with EINTR just reads again.
        if (got > 0) {
            text->append(buffer, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            *why = std::string("cannot read it: ") + std::strerror(errno);
            result = ListRead::kSkipped;
        }
    }
    // On kSkipped the text may hold part of the file; the caller uses the text only on kRead.
    return result;
}

}  // namespace

// With a system configuration folder of "/etc/velt" the list is "/etc/velt/extra-modules".
std::string ExtraModulesListPath() {
    const auto folder = velt::platform::SystemConfigFolder();
    return folder.path + "/extra-modules";
}

// Entries are gathered first so that their count can be logged before the entries themselves.
int ReadModuleKeyValues(std::istream& list, std::vector<std::string>& folders, LogWriter* log) {
    std::vector<std::string> entries;
    std::string line;
    while (std::getline(list, line)) {
        const std::string folder = Trim(line);
        if (!folder.empty() && folder.front() != '#') {
            entries.push_back(folder);
        }
    }
    // Running out of lines sets only eofbit and failbit; badbit means the stream itself failed.
    if (list.bad()) {
        // On a stream error nothing is appended to folders.
        return EIO;
    }
    if (log != nullptr) {
        log->WriteLog(0, kReadSource, "Detected %d entries\n", static_cast<int>(entries.size()));
    }
    for (const auto& folder : entries) {
        if (log != nullptr) {
            log->WriteLog(0, kReadSource, "Read: %s\n", folder.c_str());
        }
        // Appended after whatever folders already holds; duplicate lines are kept.
        folders.push_back(folder);
    }
    return 0;
}

std::vector<std::string> GetFoldersFromRegistry(LogWriter* log) {
    if (log != nullptr) {
        log->WriteLog(0, kSource, "Reading Extra Modules section\n");
    }
    std::vector<std::string> folders;
    const std::string path = ExtraModulesListPath();
    std::string text;
    std::string why;
    switch (ReadList(path, &text, &why)) {
        case ListRead::kMissing:
            // A missing list simply means no extra folders, with no message.
            break;
        case ListRead::kSkipped:
            // Standard error carries the notice even when no log is given or logging is off.
            std::fprintf(stderr, "velt-cdu: module folder list %s skipped: %s\n", path.c_str(),
                         why.c_str());
            if (log != nullptr) {
                log->WriteLog(1, kSource, "%s skipped: %s\n", path.c_str(), why.c_str());
            }
            break;
        case ListRead::kRead: {
            if (log != nullptr) {
                log->WriteLog(0, kSource, "Normal key opened, reading...\n");
            }
            std::istringstream list(text);
            ReadModuleKeyValues(list, folders, log);
            break;
        }
    }
    return folders;
}
