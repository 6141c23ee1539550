#pragma once

// Loading shared libraries (modules, the Level-D SDK stand-in) at run time.

#include <memory>
#include <string>

namespace velt::platform {

// One loaded library, freed on destruction. Loaded with RTLD_NOW (every
// symbol resolved up front, so a broken module fails at load, not at its
// first call) and RTLD_LOCAL (modules never see each other's symbols).
class DynamicLibrary {
public:
    // A path (with a '/') is loaded as it is, once LoadableFileProblem finds
    // nothing wrong with it; a bare name goes through the loader's search
    // unchecked. Null on failure, with the reason in `error` (when given):
    // "PATH: not a loadable module: WHY" from the check, else the loader's text.
    static std::unique_ptr<DynamicLibrary> Load(const std::string& path_or_name,
                                                std::string* error);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Address of an exported name; null with a text naming the symbol in
    // `error` (when given) when the library does not export it.
    void* Symbol(const char* name, std::string* error = nullptr) const;

    // As given to Load.
    const std::string& path() const { return path_; }

private:
    DynamicLibrary(std::string path, void* handle);
    std::string path_;
    void* handle_;
};

// Why the file at `path` cannot be loaded safely, or empty when it can: it
// must be a regular file (opened without blocking) holding an ELF shared
// object for this machine whose header tables and loadable segments lie
// inside the file. A file cut short would otherwise crash the loader.
std::string LoadableFileProblem(const std::string& path);

// True while the library at `path_or_name` is loaded in this process (by
// anyone). Loads nothing.
bool IsLibraryLoaded(const std::string& path_or_name);

}  // namespace velt::platform
