#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace velt::platform {
namespace {

// The loader's text for the last failure on this thread (dlerror is
// per-thread), or `fallback` when it has none.
std::string LoaderError(const std::string& fallback) {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

DynamicLibrary::DynamicLibrary(std::string path, void* handle)
    : path_(std::move(path)), handle_(handle) {}

DynamicLibrary::~DynamicLibrary() {
    dlclose(handle_);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& path_or_name,
                                                     std::string* error) {
    // dlopen(NULL) would hand out the program itself.
    if (path_or_name.empty()) {
        if (error != nullptr) *error = "no library name given";
        return nullptr;
    }
    void* handle = dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) *error = LoaderError("cannot load " + path_or_name);
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(path_or_name, handle));
}

void* DynamicLibrary::Symbol(const char* name, std::string* error) const {
    if (name == nullptr) {
        if (error != nullptr) *error = "no symbol name given";
        return nullptr;
    }
    dlerror();  // a stale text must not be taken for this lookup's
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        const std::string text = LoaderError("");
        if (error == nullptr) return nullptr;
        // The loader names the symbol in its text; say it ourselves when it
        // has none (a symbol whose value is null).
        if (text.find(name) != std::string::npos) {
            *error = text;
        } else {
            *error = path_ + ": symbol " + name + " not found";
            if (!text.empty()) *error += ": " + text;
        }
    }
    return address;
}

bool IsLibraryLoaded(const std::string& path_or_name) {
    if (path_or_name.empty()) return false;
    void* handle = dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        dlerror();  // leave no failure text behind for someone else's dlerror()
        return false;
    }
    dlclose(handle);  // drops only the reference RTLD_NOLOAD just took
    return true;
}

}  // namespace velt::platform
