/*
 * Finds and loads the SDK shared library and resolves its three entry points for LevelDLibrary.
 * DefaultLevelDSdkCandidates builds the search list from the running program's folder, then the
 * bare file name. Load tries the candidates in order through LoadFirstCandidate, then resolves
 * each entry point with LookUp, and sets ready_ only when all three resolve. load_error_ holds the
 * reason the last Load failed. Release clears ready_ and the pointers and frees the library, so a
 * later Load starts over.
 */
#include "sdkbridge/level_d_library.h"

#include <unistd.h>

#include <climits>
#include <utility>

namespace velt::sdkbridge {
namespace {

constexpr const char* kSdkFileName = "LVLDSDK.so";

// The folder of the running program (the controller), or empty.
std::string ProgramFolder() {
    char path[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length; on
    // failure it returns -1 and the folder comes back empty.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return "";
    const std::string program(path, static_cast<std::size_t>(length));
    const auto slash = program.rfind('/');
    return slash == std::string::npos ? "" : program.substr(0, slash);
}

}  // namespace

std::vector<std::string> DefaultLevelDSdkCandidates() {
    std::vector<std::string> candidates;
    const std::string folder = ProgramFolder();
    if (!folder.empty()) candidates.push_back(folder + "/" + kSdkFileName);
    candidates.emplace_back(kSdkFileName);
    return candidates;
}

LevelDLibrary::LevelDLibrary(std::vector<std::string> candidates)
    : candidates_(std::move(candidates)) {}

LevelDLibrary::~LevelDLibrary() {
    Release();
}

LevelDLibrary::Status LevelDLibrary::Load() {
    if (ready()) return Status::kReady;
    ready_.store(false, std::memory_order_release);
    // A library kept from an earlier Load whose lookups failed is reused rather than reloaded;
    // only the entry points are looked up again.
    if (!library_ && !LoadFirstCandidate()) return Status::kNotFound;
    load_error_.clear();
    // In this order, stopping at the first name that is missing.
    if (!LookUp("LVLDSession", session_) || !LookUp("SendLVLDCommand", send_command_) ||
        !LookUp("ReadLVLDData", read_data_)) {
        return Status::kEntryPointMissing;
    }
    ready_.store(true, std::memory_order_release);
    return Status::kReady;
}

bool LevelDLibrary::LoadFirstCandidate() {
    // With no candidates the message is set here; otherwise it starts empty and each failing
    // candidate's text is appended, so two failures give "first; second".
    load_error_ = candidates_.empty() ? "no place to look for " + std::string(kSdkFileName) : "";
    for (const std::string& candidate : candidates_) {
        std::string error;
        library_ = platform::DynamicLibrary::Load(candidate, &error);
        if (library_) {
            loaded_file_ = candidate;
            return true;
        }
        load_error_ += (load_error_.empty() ? "" : "; ") + error;
    }
    return false;
}

template <typename Proc>
bool LevelDLibrary::LookUp(const char* name, Proc& proc) {
    // The symbol's address is cast to the function pointer type Proc; nothing checks that its
    // signature matches.
    proc = reinterpret_cast<Proc>(library_->Symbol(name));
    if (proc == nullptr) load_error_ = loaded_file_ + " does not export " + name;
    return proc != nullptr;
}

void LevelDLibrary::Release() {
    ready_.store(false, std::memory_order_release);
    session_ = nullptr;
    send_command_ = nullptr;
    read_data_ = nullptr;
    library_.reset();
    loaded_file_.clear();
}

}  // namespace velt::sdkbridge
