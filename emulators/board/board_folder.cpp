#include "board_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/folders.h"

namespace velt::vboard {

namespace {

std::string EnsureFolder(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? "" : path + " is not a folder";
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
