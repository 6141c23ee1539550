#pragma once

#include <string>

namespace velt::platform {

// A folder path, or why it could not be had. Paths never end in '/'.
struct FolderResult {
    std::string path;
    std::string error;
    bool ok() const { return error.empty(); }
};

// The per-user application-data folder: $XDG_CONFIG_HOME, else ~/.config
// (home from $HOME, else the password database). Created with its parents.
FolderResult AppDataFolder();

// The per-user runtime folder for named objects and virtual boards:
// $XDG_RUNTIME_DIR/velt-cdu, else /tmp/velt-cdu-<uid>. Created mode 0700.
// A folder that is not ours, not a real folder, or open to group or others
// is refused, never used.
FolderResult RuntimeFolder();

// The machine-wide configuration folder: $VELT_CDU_SYSCONFDIR, else
// /etc/velt-cdu. Created with its parents when possible; reading works
// without it.
FolderResult SystemConfigFolder();

// Creates `path` and every missing parent (mode 0777 less the umask).
// True when the folder exists afterwards.
bool CreateFolderWithParents(const std::string& path);

}  // namespace velt::platform
