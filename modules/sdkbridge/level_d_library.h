#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace velt::sdkbridge {

// The Level-D SDK's entry points; the caller removes the arguments.
using LVLDSessionProc = int32_t (*)(int32_t open, int32_t code);
using SendLVLDCommandProc = int32_t (*)(int32_t command, int32_t parameter);
using ReadLVLDDataProc = int32_t (*)(void* block);

inline constexpr std::size_t kLevelDDataBlockSize = 1720;

// Where the SDK library is looked for, in order: the controller's own
// folder (the folder of the running program), then the loader's normal
// search by name.
std::vector<std::string> DefaultLevelDSdkCandidates();

// A worker's hold on the Level-D SDK library. Load runs on the caller's
// thread; the calls may come from any thread once ready() is true, and the
// library stays loaded until Release or destruction.
class LevelDLibrary {
public:
    enum class Status { kReady, kNotFound, kEntryPointMissing };

    explicit LevelDLibrary(std::vector<std::string> candidates);
    ~LevelDLibrary();
    LevelDLibrary(const LevelDLibrary&) = delete;
    LevelDLibrary& operator=(const LevelDLibrary&) = delete;

    // Loads the first candidate that loads (unless one is loaded already)
    // and looks up the three entry points; nothing to do when ready.
    Status Load();
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    bool loaded() const { return library_ != nullptr; }
    // Why the last Load was not ready: the loader's text for each candidate
    // (each names its file), or the file and the entry point it lacks.
    const std::string& LoadError() const { return load_error_; }
    // Not ready afterwards; frees the library.
    void Release();

    // Only while ready().
    int32_t Session(int32_t open, int32_t code) const { return session_(open, code); }
    int32_t SendCommand(int32_t command, int32_t parameter) const {
        return send_command_(command, parameter);
    }
    int32_t ReadData(void* block) const { return read_data_(block); }

private:
    bool LoadFirstCandidate();
    template <typename Proc>
    bool LookUp(const char* name, Proc& proc);

    const std::vector<std::string> candidates_;
    // Set (release) after the entry points, so a reader that sees it true
    // (acquire) sees them too.
    std::atomic<bool> ready_{false};
    std::unique_ptr<platform::DynamicLibrary> library_;
    std::string loaded_file_;  // the candidate library_ came from
    std::string load_error_;
    LVLDSessionProc session_ = nullptr;
    SendLVLDCommandProc send_command_ = nullptr;
    ReadLVLDDataProc read_data_ = nullptr;
};

}  // namespace velt::sdkbridge
