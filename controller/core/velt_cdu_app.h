#pragma once

#include <memory>
#include <string>

#include "platform/named_objects.h"

// The application object: makes sure only one copy of the controller runs.
class CVELTCDUApp {
public:
    enum class Start { kRun, kAnotherCopyRuns, kFailed };

    // Takes the single-instance mutex. kFailed carries the reason in `error`.
    Start InitInstance(std::string* error);

    static constexpr const char* kSingleInstanceMutexName = "Quillmark - VELT-CDU";

private:
    std::unique_ptr<velt::platform::NamedMutex> instance_mutex_;  // held while this copy runs
};
