#pragma once

// The collection of attached boards that the controller core owns: it opens
// the transport, makes one board object per handed-out board and keys it by
// "%.04X-%s" (product id, serial number), e.g. "03EA-00001A2B".

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "boardio/hid_transport.h"
#include "boardio/io_warrior.h"

namespace velt::boardio {

class CpinFUSIONControllers {
public:
    // Makes the object for one board, not yet attached. The board controller
    // layer passes a factory of its own derived class.
    using BoardFactory = std::function<std::unique_ptr<IOWarrior>()>;
    using BoardMap = std::map<std::string, std::unique_ptr<IOWarrior>>;

    // Without a factory the boards are bare IOWarrior objects.
    explicit CpinFUSIONControllers(BoardFactory factory = {});
    virtual ~CpinFUSIONControllers();
    CpinFUSIONControllers(const CpinFUSIONControllers&) = delete;
    CpinFUSIONControllers& operator=(const CpinFUSIONControllers&) = delete;

    // True at once when already open; otherwise opens the transport and makes
    // the boards. False (and closed, no boards) when no board was found.
    bool OpenAll();
    // Closes the transport first, then shuts down and deletes every board in
    // key order.
    void CloseAll();
    bool IsOpen() const { return open_; }

    // Boards by ControllerKey, in key order.
    const BoardMap& Boards() const { return boards_; }
    // DeviceCount() at the last OpenAll.
    int BoardCount() const { return board_count_; }

    // "%.04X-%s" of the product id and the serial number.
    static std::string ControllerKey(std::uint32_t product_id, const std::string& serial);

protected:
    // One board object per handed-out board; the default uses the factory.
    virtual std::unique_ptr<IOWarrior> CreateBoard();

private:
    BoardFactory factory_;
    bool open_ = false;
    BoardMap boards_;
    HidHandle first_handle_ = nullptr;
    int board_count_ = 0;
};

}  // namespace velt::boardio
