#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modsdk/package_worker.h"
#include "sdkbridge/level_d_library.h"

// The worker of one CDU board for the Level-D FMC: sends each key press to
// the Level-D SDK as a command number, and polls the FMC's data block for
// the two annunciators it passes on as LED requests (LEDs 1 and 4). It also
// switches the backlighting (LED 253) and the display output (LED 254) on,
// once, at its first poll.
class CPackageLevelD : public CPackageWorker {
public:
    // Results of Connect.
    static constexpr int32_t kConnected = 0;
    static constexpr int32_t kSdkNotFound = 2;
    static constexpr int32_t kSdkEntryPointMissing = 127;

    CPackageLevelD(int32_t usage, int32_t device_id);
    // Looks for the SDK library at `sdk_candidates`, in order, instead of
    // the controller's folder and the loader's search.
    CPackageLevelD(int32_t usage, int32_t device_id, std::vector<std::string> sdk_candidates);
    ~CPackageLevelD() override;

    // Loads the SDK library on the caller's thread and opens the link. On
    // failure tells the user in a message box; the worker stays usable but
    // sends nothing.
    int32_t Connect();

    // On the board's key-reporting thread.
    void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction);

protected:
    void Poll(int32_t argument) override;

private:
    void RequestLedOnChange(int32_t state_key, int32_t led, int32_t value);

    const std::map<int32_t, int32_t> command_table_;
    // Poll's own: the last state sent per LED (see package_level_d.cpp).
    std::map<int32_t, int32_t> led_states_;
    // 1 while the link to the FMC counts as open; a key press may reopen it
    // while Poll reads it.
    std::atomic<int32_t> link_state_{1};
    velt::sdkbridge::LevelDLibrary library_;
    // Poll's own.
    std::array<unsigned char, velt::sdkbridge::kLevelDDataBlockSize> data_block_{};
};
