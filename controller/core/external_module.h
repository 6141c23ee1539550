#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/module_interface.h"
#include "platform/dynamic_library.h"

class LogWriter;

// One loaded module library and its entry points. Freed with the object.
class CExternalModule {
public:
    // Load() results; callers only test for nonzero. 3 is kNotCduModule
    // (below), a result of DescribeModuleFile.
    static constexpr int32_t kLoaded = 0;
    static constexpr int32_t kEmptyPath = 1;
    static constexpr int32_t kNotLoadable = 2;  // no such file, or the loader refused it
    static constexpr int32_t kExportMissing = 4;

    explicit CExternalModule(std::string path) : path_(std::move(path)) {}
    CExternalModule(const CExternalModule&) = delete;
    CExternalModule& operator=(const CExternalModule&) = delete;

    int32_t Load();

    bool IsLoaded() const { return loaded_; }
    const std::string& Path() const { return path_; }
    // The file Load() opened: the path, or for a bare file name the file
    // found in the module folders.
    const std::string& FilePath() const { return file_path_; }
    // What the last failure was, for the log: the loader's text, which names
    // the file, or the file and the export it lacks.
    const std::string& LoadError() const { return load_error_; }
    // The first required export the library lacks; empty when none is missing.
    const std::string& MissingExport() const { return missing_export_; }

    GetModuleUsageProc GetModuleUsage = nullptr;
    GetModuleNameProc GetModuleName = nullptr;
    InitializeProc Initialize = nullptr;
    ProcessInputProc ProcessInput = nullptr;
    UninitializeProc Uninitialize = nullptr;
    ProcessBrightnessProc ProcessBrightness = nullptr;        // optional
    ModuleConfigurationProc ModuleConfiguration = nullptr;    // optional

private:
    template <typename Proc>
    bool Bind(const char* name, Proc& proc);

    bool loaded_ = false;
    std::string path_;
    std::string file_path_;
    std::string load_error_;
    std::string missing_export_;
    std::unique_ptr<velt::platform::DynamicLibrary> library_;
};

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
