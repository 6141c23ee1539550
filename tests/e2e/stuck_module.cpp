// A module library for tests whose Uninitialize of a board blocks for
// 30 s, as a module stuck in its avionics program would. Its Initialize of a
// board lights that board's LED 1, so a test can see the outputs go off.
// Every call is appended to the file named by VELT_TEST_MODULE_LOG.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/module_interface.h"
#include "platform/message_windows.h"

namespace {

void Record(const char* call, int32_t value) {
    const char* path = std::getenv("VELT_TEST_MODULE_LOG");
    if (path == nullptr) {
        return;
    }
    char line[96];
    const int length = std::snprintf(line, sizeof(line), "%s %d\n", call, value);
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(length));
        (void)ignored;
        ::close(fd);
    }
}

}  // namespace

extern "C" {

int32_t GetModuleUsage(void) {
    return 12;
}

int32_t GetModuleName(int32_t index, char* buffer) {
    const char* names[] = {"Stuck Module", "Only"};
    if (index < 0 || index > 1) {
        return 1;
    }
    std::snprintf(buffer, 255, "%s", names[index]);
    return 0;
}

int32_t Initialize(int32_t usage, int32_t device_id) {
    Record("Initialize", device_id);
    if (usage > 0) {
        using namespace velt::platform;
        const WindowHandle window = FindMessageWindow(velt::module::kControllerWindowClass,
                                                      velt::module::kControllerWindowCaption);
        LResult result = -1;
        SendMessage(window, RegisterWindowMessage(velt::module::kSetLedMessage),
                    static_cast<WParam>(device_id), (1 << 16) | 1, &result);
        Record("LedResult", static_cast<int32_t>(result));
    }
    return 0;
}

void ProcessInput(int32_t device_id, int32_t, int32_t) {
    Record("ProcessInput", device_id);
}

int32_t Uninitialize(int32_t device_id) {
    Record("Uninitialize", device_id);
    if (device_id != 0) {
        std::this_thread::sleep_for(std::chrono::seconds(30));
    }
    return 0;
}

}  // extern "C"
