#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/module_interface.h"
#include "platform/dynamic_library.h"

// One loaded module library and its entry points. Freed with the object.
class CExternalModule {
public:
    // Load() results; callers only test for nonzero.
    static constexpr int32_t kLoaded = 0;
    static constexpr int32_t kEmptyPath = 1;
    static constexpr int32_t kNotLoadable = 2;

    explicit CExternalModule(std::string path) : path_(std::move(path)) {}
    CExternalModule(const CExternalModule&) = delete;
    CExternalModule& operator=(const CExternalModule&) = delete;

    int32_t Load();

    bool IsLoaded() const { return loaded_; }
    const std::string& Path() const { return path_; }
    // The loader's text of the last failure, for the log.
    const std::string& LoadError() const { return load_error_; }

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
    std::string load_error_;
    std::unique_ptr<velt::platform::DynamicLibrary> library_;
};
