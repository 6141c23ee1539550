#pragma once

// A private Xvfb for one test or benchmark, so that parallel runs never meet
// on one display and no user's desktop is touched.

#include <memory>
#include <string>

#include "test_support/child_process.h"

namespace velt::test {

// Xvfb on a display number of its own (it picks a free one), with
// -noreset so that lock states outlive short clients. DISPLAY names it
// while the object lives.
class PrivateXServer {
public:
    // `screen`: WIDTHxHEIGHTxDEPTH of screen 0.
    explicit PrivateXServer(const std::string& screen = "640x480x24");
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool Started() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    // Ends the server, as a user's session that closes. Its display number
    // stays taken (the test process holds its lock file) until the object
    // goes, so that no other test's server answers there meanwhile.
    void Stop();

private:
    void HoldDisplayNumber();
    void ReleaseDisplayNumber();

    std::unique_ptr<ChildProcess> server_;
    std::string display_;
    std::string number_;
    bool holding_number_ = false;
    std::string previous_display_;
    bool had_display_ = false;
};

}  // namespace velt::test
