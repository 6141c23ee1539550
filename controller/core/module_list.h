#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LogWriter;

// The module libraries that the configuration dialog and the setup commands
// list, and the folders they are looked for in.

// One module library as the configuration dialog lists it.
struct ModuleInfo {
    std::string name;                       // display name
    std::string path;                       // folder followed by the file name
    std::map<int32_t, std::string> usages;  // usage number -> usage name
    bool has_configuration = false;         // exports ModuleConfiguration
};

// The folders modules are looked for in, in the configuration dialog's
// order: the machine-wide list, then "." (the current folder).
std::vector<std::string> ModuleFolders(LogWriter* log);

// Loads the library at `path`, asks it what the dialog lists and frees it
// again: 0, kNotCduModule, or a Load() failure, with the reason in `error`.
inline constexpr int32_t kNotCduModule = 3;
int32_t DescribeModuleFile(const std::string& path, ModuleInfo* info, std::string* error);

// Every CDU module (kind 12) in `folders`, in folder order and by file name
// within a folder; each library is loaded, asked and freed again. Logs as
// the configuration dialog does when given a log.
std::vector<ModuleInfo> FindModules(const std::vector<std::string>& folders, LogWriter* log);

// A module file name without a folder ("SdkbridgeClassic.so", or without
// ".so"): the first folder of `folders` that holds it, as "folder/file";
// empty when none does.
std::string FindModuleFile(const std::string& file_name, const std::vector<std::string>& folders);
