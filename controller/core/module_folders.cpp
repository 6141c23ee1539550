#include "core/module_folders.h"

#include <cerrno>
#include <fstream>

#include "common/log_writer.h"
#include "platform/folders.h"

namespace {

constexpr const char* kSource = "CConfigDlg::GetFoldersFromRegistry";
constexpr const char* kReadSource = "CConfigDlg::ReadModuleKeyValues";

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string ExtraModulesListPath() {
    const auto folder = velt::platform::SystemConfigFolder();
    return folder.path + "/extra-modules";
}

int ReadModuleKeyValues(std::istream& list, std::vector<std::string>& folders, LogWriter* log) {
    std::vector<std::string> entries;
    std::string line;
    while (std::getline(list, line)) {
        const std::string folder = Trim(line);
        if (!folder.empty() && folder.front() != '#') {
            entries.push_back(folder);
        }
    }
    if (list.bad()) {
        return EIO;
    }
    if (log != nullptr) {
        log->WriteLog(0, kReadSource, "Detected %d entries\n", static_cast<int>(entries.size()));
    }
    for (const auto& folder : entries) {
        if (log != nullptr) {
            log->WriteLog(0, kReadSource, "Read: %s\n", folder.c_str());
        }
        folders.push_back(folder);
    }
    return 0;
}

std::vector<std::string> GetFoldersFromRegistry(LogWriter* log) {
    if (log != nullptr) {
        log->WriteLog(0, kSource, "Reading Extra Modules section\n");
    }
    std::vector<std::string> folders;
    std::ifstream list(ExtraModulesListPath());
    if (list.is_open()) {
        if (log != nullptr) {
            log->WriteLog(0, kSource, "Normal key opened, reading...\n");
        }
        ReadModuleKeyValues(list, folders, log);
    }
    return folders;
}
