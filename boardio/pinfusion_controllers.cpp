/*
 * Keeps one IOWarrior object per attached board, keyed by product id and serial and made through
 * an optional factory. OpenAll opens the transport once, then creates and attaches a board for
 * each device position. CloseAll closes the transport first, then shuts down and removes each
 * board in turn. The destructor runs CloseAll while the boards are open.
 */
#include "boardio/pinfusion_controllers.h"

#include <cstdio>

namespace velt::boardio {

CpinFUSIONControllers::CpinFUSIONControllers(BoardFactory factory)
    : factory_(std::move(factory)), board_count_(DeviceCount()) {}

CpinFUSIONControllers::~CpinFUSIONControllers() {
    if (open_) {
        CloseAll();
    }
    if (first_handle_ != nullptr) {
        CloseAllDevices(first_handle_);
    }
}

std::string CpinFUSIONControllers::ControllerKey(std::uint32_t product_id,
                                                 const std::string& serial) {
    char id[16];
    // The product id is printed as at least four upper-case hex digits: product id 0x15 with
    // serial "A1" gives "0015-A1".
    std::snprintf(id, sizeof id, "%.04X-", product_id);
    return id + serial;
}

std::unique_ptr<IOWarrior> CpinFUSIONControllers::CreateBoard() {
    return factory_ ? factory_() : std::make_unique<IOWarrior>();
}

bool CpinFUSIONControllers::OpenAll() {
    if (open_) {
        return true;
    }
    first_handle_ = OpenAllDevices();
    if (first_handle_ == nullptr) {
        open_ = false;
        return false;
    }
    open_ = true;
    board_count_ = DeviceCount();
    // Device positions are 1-based. A position for which the factory returns null is skipped.
    for (int position = 1; position <= board_count_; ++position) {
        std::unique_ptr<IOWarrior> board = CreateBoard();
        if (!board) {
            continue;
        }
        board->Attach(DeviceAt(position));
        std::string key = ControllerKey(board->GetProductId(), board->GetSerial());
        // Like a map assignment: a later board with the same key replaces the earlier.
        boards_.insert_or_assign(std::move(key), std::move(board));
    }
    return true;
}

void CpinFUSIONControllers::CloseAll() {
    // The transport goes first: the boards' shutdown then finds their
    // handles unknown and sends nothing, and their readers end.
    if (first_handle_ != nullptr) {
        CloseAllDevices(first_handle_);
        first_handle_ = nullptr;
    }
    open_ = false;
    while (!boards_.empty()) {
        auto first = boards_.begin();
        first->second->Shutdown();
        boards_.erase(first);
    }
}

}  // namespace velt::boardio
