#include "platform/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace velt::platform {
namespace {

constexpr std::string_view kRuntimeLeaf = "velt-cdu";

std::string ErrnoText(int err) {
    char buffer[128];
    // GNU strerror_r: returns the text, which need not be in `buffer`.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return std::string(text) + " (errno " + std::to_string(err) + ")";
}

std::string OctalMode(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// An environment value, or null when unset or empty.
const char* EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// `base` + "/" + `leaf` without doubling the slash when base is the root.
std::string Join(const std::string& base, std::string_view leaf) {
    return (base == "/" ? std::string() : base) + "/" + std::string(leaf);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; 0 or the errno of the step that failed.
int MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) {
        return ENOENT;
    }
    std::string::size_type end = 0;
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
        const std::string part = path.substr(0, end);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            const int err = errno;
            // Some file systems answer EACCES or EROFS for folders that exist.
            if (!IsFolder(part)) {
                return err;
            }
        }
    }
    return IsFolder(path) ? 0 : ENOTDIR;
}

std::string PasswordHome() {
    long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int err = 0;
    while ((err = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (err != 0 || found == nullptr || !IsAbsolute(found->pw_dir)) {
        return {};
    }
    return found->pw_dir;
}

FolderResult Failure(std::string path, std::string error) {
    return FolderResult{std::move(path), std::move(error)};
}

// Checks the runtime folder through a descriptor that cannot have followed a
// link, so a folder swapped in after lstat is noticed too.
std::string CheckRuntimeFolder(const std::string& path, bool created_now, const std::string& hint) {
    struct stat link_st {};
    if (lstat(path.c_str(), &link_st) != 0) {
        return "cannot inspect runtime folder " + path + ": " + ErrnoText(errno);
    }
    if (S_ISLNK(link_st.st_mode)) {
        return "runtime folder " + path + " is a symbolic link, not a real folder; " + hint;
    }
    if (!S_ISDIR(link_st.st_mode)) {
        return "runtime folder " + path + " exists but is not a folder; " + hint;
    }
    const UniqueFd owned(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int fd = owned.Get();
    if (!owned.Valid()) {
        return "cannot open runtime folder " + path + ": " + ErrnoText(errno);
    }
    struct stat st {};
    std::string error;
    if (fstat(fd, &st) != 0) {
        error = "cannot inspect runtime folder " + path + ": " + ErrnoText(errno);
    } else if (st.st_dev != link_st.st_dev || st.st_ino != link_st.st_ino) {
        error = "runtime folder " + path + " was replaced while it was checked; " + hint;
    } else if (st.st_uid != geteuid()) {
        error = "runtime folder " + path + " is owned by uid " + std::to_string(st.st_uid) +
                ", not by us (uid " + std::to_string(geteuid()) + "); " + hint;
    } else if (created_now && fchmod(fd, 0700) != 0) {
        // Our own new folder: the umask may have taken bits we need.
        error = "cannot set mode 0700 on runtime folder " + path + ": " + ErrnoText(errno);
    } else if (!created_now && (st.st_mode & 077) != 0) {
        error = "runtime folder " + path + " has mode " + OctalMode(st.st_mode) +
                ", open to group or others (it must be 0700); " + hint;
    }
    return error;
}

}  // namespace

bool CreateFolderWithParents(const std::string& path) {
    return MakeFolders(path, 0777) == 0;
}

FolderResult AppDataFolder() {
    std::string path;
    if (const char* xdg = EnvValue("XDG_CONFIG_HOME"); IsAbsolute(xdg)) {
        path = WithoutTrailingSlashes(xdg);
    } else {
        const char* env_home = EnvValue("HOME");
        std::string home = IsAbsolute(env_home) ? std::string(env_home) : PasswordHome();
        if (home.empty()) {
            return Failure({},
                           "no application data folder: XDG_CONFIG_HOME and HOME are not set "
                           "and the password database has no home folder for uid " +
                               std::to_string(geteuid()));
        }
        path = Join(WithoutTrailingSlashes(home), ".config");
    }
    if (const int err = MakeFolders(path, 0777); err != 0) {
        return Failure(path,
                       "cannot create application data folder " + path + ": " + ErrnoText(err));
    }
    return FolderResult{path, {}};
}

FolderResult RuntimeFolder() {
    const char* xdg = EnvValue("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR would make the folder depend on the working
    // directory, so processes would not meet; it is ignored like an unset one.
    const bool use_xdg = IsAbsolute(xdg);
    std::string path;
    std::string hint;
    if (use_xdg) {
        const std::string base = WithoutTrailingSlashes(xdg);
        path = Join(base, kRuntimeLeaf);
        hint = "remove it";
        if (const int err = MakeFolders(base, 0700); err != 0) {
            return Failure(path, "cannot create XDG_RUNTIME_DIR " + base + ": " + ErrnoText(err));
        }
    } else {
        path = "/tmp/" + std::string(kRuntimeLeaf) + "-" + std::to_string(geteuid());
        hint = "remove it or set XDG_RUNTIME_DIR";
    }
    bool created_now = mkdir(path.c_str(), 0700) == 0;
    if (!created_now && errno != EEXIST) {
        return Failure(path, "cannot create runtime folder " + path + ": " + ErrnoText(errno));
    }
    if (std::string error = CheckRuntimeFolder(path, created_now, hint); !error.empty()) {
        return Failure(path, std::move(error));
    }
    return FolderResult{path, {}};
}

// A program run from a build tree (bin/ beside etc/velt-cdu/) uses the
// tree's own list, so it finds the modules built with it.
static std::string BuildTreeConfigFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "";
    }
    const auto folder = program.parent_path().parent_path() / "etc" / "velt-cdu";
    return std::filesystem::is_directory(folder, error) ? folder.string() : "";
}

FolderResult SystemConfigFolder() {
    const char* env = EnvValue("VELT_CDU_SYSCONFDIR");
    if (env == nullptr) {
        const std::string build_tree = BuildTreeConfigFolder();
        if (!build_tree.empty()) {
            return FolderResult{build_tree, {}};
        }
    }
    const std::string path = WithoutTrailingSlashes(env != nullptr ? env : VELT_DEFAULT_SYSCONFDIR);
    // Only ever read: a folder we may not create (no root) is simply empty.
    MakeFolders(path, 0755);
    return FolderResult{path, {}};
}

}  // namespace velt::platform
