/*
 * Passes each section and key straight to the profile-file helpers on path_, so nothing is held
 * between calls and a change on disk shows up on the next read.
 */
#include "core/settings_file.h"

#include "platform/profile_file.h"

namespace velt::settings {

std::string SettingsFile::ReadText(std::string_view section, std::string_view key,
                                   std::string_view default_value, std::size_t max_length) const {
    if (path_.empty()) {
        // The default is returned as an owned copy of the view, so the caller keeps valid text
        // even if the default came from a temporary.
        return std::string(default_value);
    }
    return platform::ReadProfileString(path_, section, key, default_value, max_length);
}

int32_t SettingsFile::ReadInteger(std::string_view section, std::string_view key,
                                  int32_t default_value) const {
    if (path_.empty()) {
        return default_value;
    }
    return platform::ReadProfileInt(path_, section, key, default_value);
}

bool SettingsFile::WriteText(std::string_view section, std::string_view key,
                             std::string_view value) const {
    if (path_.empty()) {
        return false;
    }
    return platform::WriteProfileString(path_, section, key, value);
}

}  // namespace velt::settings
