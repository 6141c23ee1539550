#include "core/velt_cdu_app.h"

CVELTCDUApp::Start CVELTCDUApp::InitInstance(std::string* error) {
    std::string reason;
    // Create-if-absent in one step, so two copies started together never both run.
    instance_mutex_ = velt::platform::NamedMutex::CreateNew(kSingleInstanceMutexName, &reason);
    if (instance_mutex_) {
        instance_mutex_->TryLock();
        return Start::kRun;
    }
    if (reason.empty()) {
        return Start::kAnotherCopyRuns;
    }
    if (error != nullptr) {
        *error = reason;
    }
    return Start::kFailed;
}
