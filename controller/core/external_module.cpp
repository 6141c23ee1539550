#include "core/external_module.h"

template <typename Proc>
bool CExternalModule::Bind(const char* name, Proc& proc) {
    proc = reinterpret_cast<Proc>(library_->Symbol(name, &load_error_));
    return proc != nullptr;
}

int32_t CExternalModule::Load() {
    if (path_.empty()) {
        load_error_ = "no module path";
        return kEmptyPath;
    }
    if (loaded_) {
        return kLoaded;
    }
    if (!library_) {
        // A bare file name would go through the loader's search; the path
        // names a file, relative ones against the current folder.
        const std::string file = path_.find('/') == std::string::npos ? "./" + path_ : path_;
        library_ = velt::platform::DynamicLibrary::Load(file, &load_error_);
        if (!library_) {
            return kNotLoadable;
        }
    }
    const bool bound = Bind("GetModuleUsage", GetModuleUsage) &&
                       Bind("GetModuleName", GetModuleName) && Bind("Initialize", Initialize) &&
                       Bind("ProcessInput", ProcessInput) && Bind("Uninitialize", Uninitialize);
    if (!bound) {
        return kNotLoadable;
    }
    std::string ignored;
    ProcessBrightness =
        reinterpret_cast<ProcessBrightnessProc>(library_->Symbol("ProcessBrightness", &ignored));
    ModuleConfiguration =
        reinterpret_cast<ModuleConfigurationProc>(library_->Symbol("ModuleConfiguration", &ignored));
    loaded_ = true;
    return kLoaded;
}
