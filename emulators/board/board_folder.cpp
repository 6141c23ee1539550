#include "board_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/folders.h"

namespace velt::vboard {

namespace {

bool IsInside(const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// Makes the folders of `path` below `base` (which exists), each 0700.
std::string MakeBelow(const std::string& base, const std::string& path) {
    std::size_t end = base.size();
    while (end < path.size()) {
        end = path.find('/', end + 1);
        const std::string part = path.substr(0, end);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot create the board folder " + part + ": " + std::strerror(errno);
        }
    }
    return "";
}

std::string EnsureFolder(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? "" : path + " is not a folder";
    }
    // A board folder inside the runtime folder must not create that folder
    // by other rules than the controller's, or the controller refuses it.
    const auto runtime = velt::platform::RuntimeFolder();
    if (!runtime.path.empty() && IsInside(path, runtime.path)) {
        return runtime.ok() ? MakeBelow(runtime.path, path) : runtime.error;
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        velt::platform::CreateFolderWithParents(path.substr(0, slash));
    }
    // Board sockets are private to the user, like the runtime folder.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create the board folder " + path + ": " + std::strerror(errno);
    }
    return "";
}

}  // namespace

BoardFolder FindBoardFolder(const std::optional<std::string>& dir, bool create) {
    BoardFolder folder;
    const char* variable = std::getenv("VELT_CDU_VBOARD_DIR");
    if (dir) {
        folder.path = *dir;
    } else if (variable != nullptr && *variable != '\0') {
        folder.path = variable;
    } else {
        const auto runtime = velt::platform::RuntimeFolder();
        if (!runtime.ok()) {
            folder.error = runtime.error;
            return folder;
        }
        folder.path = runtime.path + "/vboards";
    }
    // Absolute, so the ready line and the descriptors' readers name the
    // same place whatever their working folder.
    std::error_code ignored;
    const auto absolute = std::filesystem::absolute(folder.path, ignored);
    if (!absolute.empty()) {
        folder.path = absolute.lexically_normal().string();
    }
    while (folder.path.size() > 1 && folder.path.back() == '/') {
        folder.path.pop_back();
    }
    if (create) {
        folder.error = EnsureFolder(folder.path);
    }
    return folder;
}

}  // namespace velt::vboard
