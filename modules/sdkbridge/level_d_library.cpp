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
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return "";
    const std::string program(path, static_cast<std::size_t>(length));
    const auto slash = program.rfind('/');
    return slash == std::string::npos ? "" : program.substr(0, slash);
}

template <typename Proc>
Proc Lookup(const platform::DynamicLibrary& library, const char* name) {
    return reinterpret_cast<Proc>(library.Symbol(name));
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

LevelDLibrary::~LevelDLibrary() { Release(); }

LevelDLibrary::Status LevelDLibrary::Load() {
    if (ready()) return Status::kReady;
    ready_.store(false, std::memory_order_release);
    for (std::size_t i = 0; !library_ && i < candidates_.size(); ++i) {
        library_ = platform::DynamicLibrary::Load(candidates_[i], nullptr);
    }
    if (!library_) return Status::kNotFound;
    // In this order, stopping at the first name that is missing.
    session_ = Lookup<LVLDSessionProc>(*library_, "LVLDSession");
    if (session_ == nullptr) return Status::kEntryPointMissing;
    send_command_ = Lookup<SendLVLDCommandProc>(*library_, "SendLVLDCommand");
    if (send_command_ == nullptr) return Status::kEntryPointMissing;
    read_data_ = Lookup<ReadLVLDDataProc>(*library_, "ReadLVLDData");
    if (read_data_ == nullptr) return Status::kEntryPointMissing;
    ready_.store(true, std::memory_order_release);
    return Status::kReady;
}

void LevelDLibrary::Release() {
    ready_.store(false, std::memory_order_release);
    session_ = nullptr;
    send_command_ = nullptr;
    read_data_ = nullptr;
    library_.reset();
}

}  // namespace velt::sdkbridge
