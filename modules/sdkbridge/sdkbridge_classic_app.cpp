/*
 * Builds the application object, which creates one CPackageLevelD worker per board and connects
 * it. Every worker is given a copy of the same SDK search list.
 */
#include "sdkbridge/sdkbridge_classic_app.h"

#include <utility>

#include "sdkbridge/level_d_library.h"

CSdkbridgeClassicApp::CSdkbridgeClassicApp()
    : CSdkbridgeClassicApp(velt::sdkbridge::DefaultLevelDSdkCandidates()) {}

CSdkbridgeClassicApp::CSdkbridgeClassicApp(std::vector<std::string> sdk_candidates)
    : CPackageDeviceApp("Level-D FMC - FS9", {"Captain"}),
      sdk_candidates_(std::move(sdk_candidates)) {}

std::unique_ptr<CPackageLevelD> CSdkbridgeClassicApp::CreateWorker(int32_t usage,
                                                                   int32_t device_id) {
    return std::make_unique<CPackageLevelD>(usage, device_id, sdk_candidates_);
}

int32_t CSdkbridgeClassicApp::OnWorkerAdded(CPackageLevelD& worker) {
    // Connect's result is passed on unchanged: kConnected, kSdkNotFound or kSdkEntryPointMissing.
    return worker.Connect();
}
