/*
 * Saves the configuration dialog's choice as one unit, and removes repeated folders from a list.
 * SaveConfiguration copies the settings file to a name marked with the process id and writes every
 * value into the copy. It then renames the copy over the original. The TempCopy guard deletes the
 * copy on each early return and keeps it only after the rename succeeds.
 */
#include "core/config_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/settings_file.h"
#include "platform/profile_file.h"

namespace fs = std::filesystem;
using namespace velt::settings;

namespace {

// Removes the copy unless it was moved into place.
class TempCopy {
public:
    explicit TempCopy(std::string path) : path_(std::move(path)) {}
    ~TempCopy() {
        if (!kept_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;
    const std::string& path() const { return path_; }
    void Kept() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

bool WriteAll(const std::string& file, const ConfigChoice& choice) {
    bool ok = velt::platform::WriteProfileString(file, kConfigurationSection, kModuleKeyWrite,
                                                 choice.module_path);
    // Because of the && chain, no further write is tried after the first one fails, and the result
    // stays false.
    for (const auto& [key, usage] : choice.assignments) {
        ok = ok && velt::platform::WriteProfileString(file, kAssignmentsSection, key,
                                                      std::to_string(usage));
    }
    ok = ok && velt::platform::WriteProfileString(file, kConfigurationSection, kDebugKey,
                                                  choice.debug ? "1" : "0");
    return ok &&
           velt::platform::WriteProfileString(file, kConfigurationSection, kDelayKey, choice.delay);
}

}  // namespace

bool SaveConfiguration(const std::string& settings_path, const ConfigChoice& choice,
                       std::string* error) {
    if (settings_path.empty()) {
        *error = "there is no settings folder";
        return false;
    }
    // The process id in the name keeps two running processes from sharing one copy.
    TempCopy copy(settings_path + ".saving-" + std::to_string(getpid()));
    std::error_code failure;
    // A copy left behind under the same name is removed first; its error is ignored.
    fs::remove(copy.path(), failure);
    // With no settings file yet, the copy starts empty and holds only the keys written here.
    if (fs::exists(settings_path, failure) &&
        !fs::copy_file(settings_path, copy.path(), fs::copy_options::overwrite_existing, failure)) {
        *error = "it cannot be copied: " + failure.message();
        return false;
    }
    if (!WriteAll(copy.path(), choice)) {
        *error = "it cannot be written";
        return false;
    }
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (std::rename(copy.path().c_str(), settings_path.c_str()) != 0) {
        *error = std::string("it cannot be replaced: ") + std::strerror(errno);
        return false;
    }
    copy.Kept();
    return true;
}

std::vector<std::string> DistinctFolders(const std::vector<std::string>& folders) {
    std::vector<std::string> distinct;
    std::set<fs::path> seen;
    for (const auto& folder : folders) {
        std::error_code failure;
        // Folders are compared by their absolute, weakly canonical path: "mods" and "./mods" match
        // when both are resolved from the same current folder. When that fails, the lexically
        // normal form is used.
        fs::path identity = fs::weakly_canonical(fs::absolute(folder, failure), failure);
        if (failure) {
            identity = fs::path(folder).lexically_normal();
        }
        // Appending an empty element adds a trailing separator, so "a/b" and "a/b/" compare equal.
        if (seen.insert(identity / "").second) {
            distinct.push_back(folder);
        }
    }
    return distinct;
}
