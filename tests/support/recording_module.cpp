// A module library for tests: answers as its environment tells it and
// appends every call it receives, with the calling thread, to the file named
// by VELT_TEST_MODULE_LOG:
//   VELT_TEST_MODULE_USAGE      hardware kind (default 12)
//   VELT_TEST_MODULE_INIT0      result of Initialize(0, 0) (default 0)
//   VELT_TEST_MODULE_NAMES      display name, then usage names, comma-separated
//   VELT_TEST_MODULE_INIT_<id>  result of Initialize(usage, id) for that decimal id
//   VELT_TEST_MODULE_REQUESTS   a file of requests to the controller window, one
//                               "MESSAGE-NAME WPARAM LPARAM" a line, sent (and
//                               the file removed) when switch 100 is pressed;
//                               each result is recorded as "Result NAME W L = R"
//   VELT_TEST_MODULE_REQUEST_DELAY_MS  a pause before those requests, so that
//                               a test can start something meanwhile
//   VELT_TEST_MODULE_UNINIT_REQUESTS  when set, Uninitialize of a device sends
//                               them as well (the file is kept)
//   VELT_TEST_MODULE_THROW_SWITCH  ProcessInput throws when this switch is pressed
//   VELT_TEST_MODULE_THROW_BRIGHTNESS  when set, ProcessBrightness throws
//   VELT_TEST_MODULE_LED_WORKER  when set, a worker thread from Initialize(0, 0)
//                               to Uninitialize(0) keeps switching LEDs 1 and
//                               254 of all devices on and off (not recorded)
// Built without Uninitialize when VELT_TEST_MODULE_NO_UNINITIALIZE is defined.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <sstream>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "common/module_interface.h"
#include "platform/dispatcher.h"
#include "platform/message_windows.h"
#include "platform/named_objects.h"

namespace {

int EnvInt(const std::string& name, int fallback) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::atoi(value) : fallback;
}

std::vector<std::string> Names() {
    const char* value = std::getenv("VELT_TEST_MODULE_NAMES");
    std::string text = value != nullptr ? value : "Test Module,Left,Right";
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        names.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return names;
        }
        start = comma + 1;
    }
}

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...) {
    const char* path = std::getenv("VELT_TEST_MODULE_LOG");
    if (path == nullptr) {
        return;
    }
    char line[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof(line) - 32, format, args);
    va_end(args);
    length += std::snprintf(line + length, sizeof(line) - length, " tid=%ld\n",
                            static_cast<long>(::syscall(SYS_gettid)));
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(length));
        (void)ignored;
        ::close(fd);
    }
}

constexpr int32_t kRequestSwitch = 100;

void SendRequests(bool keep_file = false) {
    const char* path = std::getenv("VELT_TEST_MODULE_REQUESTS");
    if (path == nullptr) {
        return;
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(EnvInt("VELT_TEST_MODULE_REQUEST_DELAY_MS", 0)));
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string name;
        unsigned long long wparam = 0;
        long long lparam = 0;
        if (!(fields >> name >> wparam >> lparam)) {
            continue;
        }
        using namespace velt::platform;
        const WindowHandle window = FindMessageWindow(velt::module::kControllerWindowClass,
                                                      velt::module::kControllerWindowCaption);
        LResult result = -999;
        if (!SendMessage(window, RegisterWindowMessage(name), wparam, lparam, &result)) {
            result = -998;
        }
        Record("Result %s %llu %lld = %ld", name.c_str(), wparam, lparam,
               static_cast<long>(result));
    }
    if (!keep_file) {
        std::remove(path);
    }
}

// Waits like a module does when the window thread may be the waiter: sent
// requests keep running meanwhile.
class IdleDispatcher final : public velt::platform::Dispatcher {
public:
    ~IdleDispatcher() override { Shutdown(); }

protected:
    void Wake() override {}
};

constexpr velt::platform::WParam kAllDevices = 255;

// A module's own thread that keeps changing LEDs, as an annunciator that
// flickers would.
class LedWorker {
public:
    LedWorker() : thread_([this] { Run(); }) {}
    ~LedWorker() {
        stop_.store(true);
        IdleDispatcher dispatcher;
        dispatcher.WaitPumpingSent({&ended_}, velt::platform::kInfinite);
        thread_.join();
    }
    LedWorker(const LedWorker&) = delete;
    LedWorker& operator=(const LedWorker&) = delete;

private:
    void Run() {
        using namespace velt::platform;
        const MessageId message = RegisterWindowMessage(velt::module::kSetLedMessage);
        for (int32_t state = 1; !stop_.load(); state ^= 1) {
            const WindowHandle window = FindMessageWindow(velt::module::kControllerWindowClass,
                                                          velt::module::kControllerWindowCaption);
            bool sent = true;
            for (const int32_t led : {1, 254}) {
                sent = SendMessage(window, message, kAllDevices, (state << 16) | led) && sent;
            }
            if (!sent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ended_.Set();
    }

    std::atomic<bool> stop_{false};
    velt::platform::Event ended_{velt::platform::EventReset::kManual};
    std::thread thread_;  // last: it uses the members above
};

std::unique_ptr<LedWorker> g_led_worker;

}  // namespace

extern "C" {

int32_t GetModuleUsage(void) {
    Record("GetModuleUsage");
    return EnvInt("VELT_TEST_MODULE_USAGE", 12);
}

int32_t GetModuleName(int32_t index, char* buffer) {
    Record("GetModuleName %d", index);
    const auto names = Names();
    if (index < 0 || static_cast<std::size_t>(index) >= names.size()) {
        return 1;
    }
    std::snprintf(buffer, 255, "%s", names[static_cast<std::size_t>(index)].c_str());
    return 0;
}

int32_t Initialize(int32_t usage, int32_t device_id) {
    Record("Initialize %d %d", usage, device_id);
    if (usage == 0) {
        if (std::getenv("VELT_TEST_MODULE_LED_WORKER") != nullptr && !g_led_worker) {
            g_led_worker = std::make_unique<LedWorker>();
        }
        return EnvInt("VELT_TEST_MODULE_INIT0", 0);
    }
    return EnvInt("VELT_TEST_MODULE_INIT_" + std::to_string(device_id), 0);
}

void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction) {
    Record("ProcessInput %d %d %d", device_id, switch_number, direction);
    if (switch_number == kRequestSwitch && direction == 1) {
        SendRequests();
    }
    if (switch_number == EnvInt("VELT_TEST_MODULE_THROW_SWITCH", -1) && direction == 1) {
        throw std::runtime_error("the test module fails on this switch");
    }
}

#ifndef VELT_TEST_MODULE_NO_UNINITIALIZE
int32_t Uninitialize(int32_t device_id) {
    Record("Uninitialize %d", device_id);
    if (device_id == 0) {
        g_led_worker.reset();
    }
    if (device_id != 0 && std::getenv("VELT_TEST_MODULE_UNINIT_REQUESTS") != nullptr) {
        SendRequests(true);
    }
    return 0;
}
#endif

void ProcessBrightness(int32_t device_id, int32_t level) {
    Record("ProcessBrightness %d %d", device_id, level);
    if (std::getenv("VELT_TEST_MODULE_THROW_BRIGHTNESS") != nullptr) {
        throw std::runtime_error("the test module fails on brightness");
    }
}

}  // extern "C"
