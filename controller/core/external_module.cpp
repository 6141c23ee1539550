/*
 * Loads a module's shared library and binds its entry points. Load finds the file and opens the
 * library once. It then binds five required exports and looks up two optional ones. When binding
 * fails the library stays open, so a later call retries only the binding.
 */
#include "core/external_module.h"

#include "core/module_list.h"

template <typename Proc>
bool CExternalModule::Bind(const char* name, Proc& proc) {
    std::string symbol_error;
    // The symbol lookup's own message is dropped in favour of one that names the missing export.
    proc = reinterpret_cast<Proc>(library_->Symbol(name, &symbol_error));
    if (proc == nullptr) {
        missing_export_ = name;
        load_error_ = file_path_ + " does not export " + name;
    }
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
        // A bare file name is looked for in the module folders; a path names
        // a file, relative ones against the current folder.
        file_path_ = path_;
        if (path_.find('/') == std::string::npos) {
            // For a bare name, an empty result from FindModuleFile means no module folder holds
            // the file.
            file_path_ = FindModuleFile(path_, ModuleFolders(nullptr));
            if (file_path_.empty()) {
                load_error_ = "no file " + path_ + " in the module folders";
                return kNotLoadable;
            }
        }
        library_ = velt::platform::DynamicLibrary::Load(file_path_, &load_error_);
        if (!library_) {
            return kNotLoadable;
        }
    }
    missing_export_.clear();
    // The && chain stops at the first missing export, so missing_export_ names only that one.
    const bool bound = Bind("GetModuleUsage", GetModuleUsage) &&
                       Bind("GetModuleName", GetModuleName) && Bind("Initialize", Initialize) &&
                       Bind("ProcessInput", ProcessInput) && Bind("Uninitialize", Uninitialize);
    if (!bound) {
        return kExportMissing;
    }
    std::string ignored;
    // These two exports are optional: a missing one stays null and does not stop the load.
    ProcessBrightness =
        reinterpret_cast<ProcessBrightnessProc>(library_->Symbol("ProcessBrightness", &ignored));
    ModuleConfiguration = reinterpret_cast<ModuleConfigurationProc>(
        library_->Symbol("ModuleConfiguration", &ignored));
    loaded_ = true;
    return kLoaded;
}
