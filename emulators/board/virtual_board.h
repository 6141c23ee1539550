#pragma once

#include <span>
#include <string>
#include <vector>

#include "board_endpoint.h"
#include "board_model.h"
#include "board_setup.h"
#include "event_loop.h"

namespace velt::vboard {

// One virtual board: the model behind its sockets in the board folder.
class VirtualBoard {
public:
    VirtualBoard(EventLoop& loop, const std::string& dir, const BoardSetup& setup);

    const std::string& Serial() const { return endpoint_.Identity().serial; }

    std::string ClearStaleFiles() { return endpoint_.ClearStaleFiles(); }
    // Powers the board up and makes it appear; empty on success.
    std::string Plug();
    // Makes it disappear as a pulled cable does; the board loses power.
    void Unplug();
    bool Plugged() const { return endpoint_.IsOpen(); }

    // Held keys are tracked while unplugged too; groups go out only while
    // plugged in and reporting.
    void Press(int number) { Send(model_.Press(number)); }
    void Release(int number) { Send(model_.Release(number)); }
    void SetBrightness(uint16_t raw) { model_.SetBrightness(raw); }
    bool ProgramEeprom(std::size_t address, std::span<const uint8_t> bytes) {
        return model_.ProgramEeprom(address, bytes);
    }
    BoardState State() const { return model_.State(); }

private:
    void Send(const std::vector<InputReport>& reports);

    BoardModel model_;
    BoardEndpoint endpoint_;
};

}  // namespace velt::vboard
