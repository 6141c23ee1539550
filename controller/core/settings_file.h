#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Sections, keys and defaults of the controller's settings file.
namespace velt::settings {

inline constexpr const char* kCompanyFolder = "Quillmark Limited";
inline constexpr const char* kControllerFolder = "VELT-CDU";
inline constexpr const char* kSettingsFileName = "VELT-CDU.INI";
inline constexpr const char* kLogFileName = "VELT-CDU.LOG";

inline constexpr const char* kConfigurationSection = "Configuration";
inline constexpr const char* kModuleKeyRead = "module";
inline constexpr const char* kModuleKeyWrite = "Module";
inline constexpr const char* kDebugKey = "Debug";
inline constexpr const char* kDelayKey = "Delay";
inline constexpr const char* kAssignmentsSection = "Assignments";

inline constexpr std::size_t kMaxModulePath = 260;  // 259 characters and the terminator
inline constexpr int32_t kNotAssigned = -1;

// The settings file, read afresh on every call and never cached. A file
// with no path (no settings folder) reads its defaults and refuses writes.
class SettingsFile {
public:
    SettingsFile() = default;
    explicit SettingsFile(std::string path) : path_(std::move(path)) {}

    std::string ReadText(std::string_view section, std::string_view key,
                         std::string_view default_value, std::size_t max_length = 0) const;
    int32_t ReadInteger(std::string_view section, std::string_view key,
                        int32_t default_value) const;
    bool WriteText(std::string_view section, std::string_view key, std::string_view value) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace velt::settings
