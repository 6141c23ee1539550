#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/module_interface.h"
#include "platform/dynamic_library.h"

// One loaded module library and its entry points. Freed with the object.
class CExternalModule {
public:
    // Load() results; callers only test for nonzero. 3 is kNotCduModule, a
    // result of DescribeModuleFile (module_list.h).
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
    ProcessBrightnessProc ProcessBrightness = nullptr;      // optional
    ModuleConfigurationProc ModuleConfiguration = nullptr;  // optional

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
