/*
 * Runs Xvfb with -displayfd 1, takes the display number it prints and points DISPLAY there until
 * destruction restores the earlier value. Stop kills the server after replacing its lock file with
 * one naming this process, so no other X server takes that number while the test runs. The
 * destructor then removes that lock and the socket.
 */
#include "test_support/private_x_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "test_support/temp_dir.h"

namespace velt::test {

PrivateXServer::PrivateXServer(const std::string& screen) {
    if (const char* env = std::getenv("DISPLAY")) {
        had_display_ = true;
        previous_display_ = env;
    }
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp", "-noreset",
                                                  "-screen", "0", screen});
    // Xvfb has 8 s to print its number; without one, display_ stays empty and DISPLAY is
    // untouched.
    const auto line = server_->ReadLine(8000);
    if (!line || line->empty()) return;
    number_ = *line;
    display_ = ":" + number_;
    setenv("DISPLAY", display_.c_str(), 1);
}

PrivateXServer::~PrivateXServer() {
    Stop();
    ReleaseDisplayNumber();
    if (had_display_) {
        setenv("DISPLAY", previous_display_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

void PrivateXServer::Stop() {
    if (!server_) return;
    HoldDisplayNumber();
    // Killed, so that it leaves its lock file (now naming us) behind.
    server_->Signal(SIGKILL);
    server_->Wait();
    server_.reset();
}

// X servers skip a display number whose lock file names a live process.
void PrivateXServer::HoldDisplayNumber() {
    if (number_.empty()) return;
    const std::filesystem::path lock = "/tmp/.X" + number_ + "-lock";
    const std::filesystem::path temp = lock.string() + ".velt";
    char pid[16];
    std::snprintf(pid, sizeof(pid), "%10d\n", static_cast<int>(getpid()));
    WriteFile(temp, pid);
    std::error_code error;
    // A rename replaces the lock in one step. holding_number_ is set only on success, so
    // ReleaseDisplayNumber removes only files replaced here.
    std::filesystem::rename(temp, lock, error);
    holding_number_ = !error;
}

void PrivateXServer::ReleaseDisplayNumber() {
    if (!holding_number_) return;
    std::error_code error;
    std::filesystem::remove("/tmp/.X11-unix/X" + number_, error);
    std::filesystem::remove("/tmp/.X" + number_ + "-lock", error);
    holding_number_ = false;
}

}  // namespace velt::test
