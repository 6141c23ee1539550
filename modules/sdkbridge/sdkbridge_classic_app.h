#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modsdk/package_device_app.h"
#include "sdkbridge/package_level_d.h"

// The application class of SdkbridgeClassic: one usage, "Captain", and one
// Level-D worker per board in service.
class CSdkbridgeClassicApp : public CPackageDeviceApp<CPackageLevelD> {
public:
    CSdkbridgeClassicApp();
    // Its workers look for the SDK library at `sdk_candidates` instead.
    explicit CSdkbridgeClassicApp(std::vector<std::string> sdk_candidates);

protected:
    std::unique_ptr<CPackageLevelD> CreateWorker(int32_t usage, int32_t device_id) override;
    // Initialize answers with the new worker's Connect result.
    int32_t OnWorkerAdded(CPackageLevelD& worker) override;

private:
    const std::vector<std::string> sdk_candidates_;
};
