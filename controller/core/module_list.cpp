/*
 * Finds the module libraries that the configuration dialog lists. ModuleFolders builds the search
 * list, and FindModules walks each folder's .so files in name order. DescribeModuleFile loads one
 * library through CExternalModule and fills a ModuleInfo through Describe. FindModuleFile resolves
 * a bare file name against the same folder list. The result codes keep load failures apart from
 * non-CDU libraries, so FindModules logs only load failures.
 */
#include "core/module_list.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/log_writer.h"
#include "core/external_module.h"
#include "core/module_folders.h"

namespace {

constexpr const char* kModuleSuffix = ".so";
constexpr const char* kListSource = "CConfigDlg::OnInitDialog";
constexpr std::size_t kDisplayNameBufferSize = 256;
constexpr std::size_t kUsageNameBufferSize = 1024;

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The name must be longer than the suffix, so a file called just ".so" is not a module. The match
// is case-sensitive.
bool HasModuleSuffix(const std::string& name) {
    const std::string suffix = kModuleSuffix;
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Adds '/' only when it is missing: "mods" becomes "mods/" and "mods/" stays as is.
std::string WithSlash(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// The module files of one folder, by name.
std::vector<std::string> ModuleFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // A missing or unreadable folder, or an error partway through, ends the loop quietly and keeps
    // the names already collected.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (HasModuleSuffix(name) && IsRegularFile(it->path())) {
            files.push_back(name);
        }
    }
    // Sorting by the byte order of the file names sets the order within a folder that FindModules
    // returns.
    std::sort(files.begin(), files.end());
    return files;
}

std::string Text(const std::vector<char>& buffer) {
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

}  // namespace

std::vector<std::string> ModuleFolders(LogWriter* log) {
    std::vector<std::string> folders = GetFoldersFromRegistry(log);
    if (log != nullptr) {
        log->WriteLog(0, kListSource, "Adding our folder\n");
    }
    // "." is appended last, so a file in a machine-wide folder wins over the same name in the
    // current folder.
    folders.push_back(".");
    return folders;
}

std::string FindModuleFile(const std::string& file_name, const std::vector<std::string>& folders) {
    if (file_name.empty() || file_name.find('/') != std::string::npos) {
        return "";
    }
    std::vector<std::string> names = {file_name};
    if (!HasModuleSuffix(file_name)) {
        names.push_back(file_name + kModuleSuffix);
    }
    // Both name forms are tried in one folder before moving to the next. For "panel" with folders
    // {"/opt/m", "."}, the order is /opt/m/panel, /opt/m/panel.so, ./panel, ./panel.so.
    for (const auto& folder : folders) {
        for (const auto& name : names) {
            const std::string path = WithSlash(folder) + name;
            if (IsRegularFile(path)) {
                return path;
            }
        }
    }
    return "";
}

namespace {

// Asks a loaded library for what the dialog lists; false when it is not a
// CDU module.
bool Describe(CExternalModule& module, ModuleInfo* info) {
    // The kind is checked before any name is read, so a non-CDU library leaves info untouched.
    if (module.GetModuleUsage() != velt::module::kHardwareKindCdu) {
        return false;
    }
    std::vector<char> name(kDisplayNameBufferSize, '\0');
    module.GetModuleName(0, name.data());
    // Forces a terminator in case the library filled all 256 bytes.
    name.back() = '\0';
    info->name = Text(name);
    std::vector<char> usage(kUsageNameBufferSize, '\0');
    // Index 0 holds the display name. Usage names run from 1 until GetModuleName returns non-zero,
    // and the first gap ends the list.
    for (int32_t n = 1; n < INT32_MAX && module.GetModuleName(n, usage.data()) == 0; ++n) {
        usage.back() = '\0';
        info->usages[n] = Text(usage);
        // The buffer is cleared between calls so a shorter name cannot keep the tail of the
        // previous one.
        usage.assign(usage.size(), '\0');
    }
    info->has_configuration = module.ModuleConfiguration != nullptr;
    return true;
}

}  // namespace

int32_t DescribeModuleFile(const std::string& path, ModuleInfo* info, std::string* error) {
    CExternalModule module(path);
    // A named missing export is reported ahead of the loader's own error text, and the Load() code
    // is returned unchanged.
    if (const int32_t result = module.Load(); result != CExternalModule::kLoaded) {
        *error = module.MissingExport().empty() ? module.LoadError()
                                                : "it does not export " + module.MissingExport();
        return result;
    }
    // The path is set before the CDU check, so on kNotCduModule info has the path but no name or
    // usages.
    info->path = module.FilePath();
    if (!Describe(module, info)) {
        *error = "it is not a CDU module (usage " + std::to_string(module.GetModuleUsage()) + ")";
        return kNotCduModule;
    }
    return CExternalModule::kLoaded;
}

std::vector<ModuleInfo> FindModules(const std::vector<std::string>& folders, LogWriter* log) {
    std::vector<ModuleInfo> modules;
    for (const auto& folder : folders) {
        const std::string prefix = WithSlash(folder);
        if (log != nullptr) {
            log->WriteLog(0, kListSource, "Processing folder %s\n", prefix.c_str());
        }
        for (const auto& file : ModuleFilesIn(folder)) {
            ModuleInfo info;
            std::string error;
            if (log != nullptr) {
                log->WriteLog(0, kListSource, "Checking module %s\n", (prefix + file).c_str());
            }
            const int32_t result = DescribeModuleFile(prefix + file, &info, &error);
            if (result == CExternalModule::kLoaded) {
                modules.push_back(std::move(info));
            } else if (result != kNotCduModule && log != nullptr) {
                log->WriteLog(0, kListSource, "Unable to open file.  Error: %.08X\n",
                              static_cast<unsigned>(result));
                log->WriteLog(0, kListSource, "%s\n", error.c_str());
            }
        }
    }
    return modules;
}
