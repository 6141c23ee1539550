// A flapping cable: hundreds of unplug/plug notices queue up, and a stop
// that comes after them must not wait for a reopen per notice.
#include <signal.h>

#include <string>
#include <vector>

#include "controller_fixture.h"

namespace velt::e2e {
namespace {

using BoardStormE2ETest = ControllerFixture;

TEST_F(BoardStormE2ETest, AStopAfterAHotPlugStormEndsPromptlyWithEveryOutputOff) {
    StartBoards();
    StartController();
    ASSERT_EQ(Request({Led(kId3302, 2, 1), Led(kId331A, 254, 1), Led(kId331A, 3, 1)}),
              (std::vector<std::string>{"0", "0", "0"}));
    // One burst on the control stream; answers are read after it.
    for (int pair = 0; pair < 500; ++pair) {
        vboard_->Process().WriteLine(std::string("unplug ") + k3302);
        vboard_->Process().WriteLine(std::string("plug ") + k3302);
    }
    ASSERT_FALSE(State(k3302).ports.empty()) << "velt-vboard did not get through the storm";
    controller_->Signal(SIGTERM);
    // Without the merge, each queued notice reopened the boards first (tens of seconds).
    EXPECT_EQ(controller_->Wait(2000), 0) << controller_->Output();

    ExpectEveryOutputOff();
    const auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Uninitialize 0");
}

}  // namespace
}  // namespace velt::e2e
