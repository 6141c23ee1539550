#include "virtual_board.h"

namespace velt::vboard {

VirtualBoard::VirtualBoard(EventLoop& loop, const std::string& dir, const BoardSetup& setup)
    : model_(setup.type),
      endpoint_(loop, dir, BoardIdentity{setup.serial, 0x07C0, setup.product_id, 0x1030},
                [this](int pipe, std::span<const uint8_t> report) {
                    Send(model_.Receive(pipe, report));
                }) {}

std::string VirtualBoard::Plug() {
    model_.PowerUp();
    return endpoint_.Open();
}

void VirtualBoard::Unplug() {
    endpoint_.Close();
    model_.PowerUp();
}

void VirtualBoard::Send(const std::vector<InputReport>& reports) {
    for (const auto& report : reports) {
        endpoint_.Send(report);
    }
}

}  // namespace velt::vboard
