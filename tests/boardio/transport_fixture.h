#pragma once

// Tests of the transport run against fake virtual boards in a folder of
// their own; whatever a test leaves open is closed after it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "boardio/hid_transport.h"
#include "fake_board.h"
#include "test_support/temp_dir.h"

namespace velt::test {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("VELT_CDU_VBOARD_DIR", folder_.path().c_str(), 1); }
    void TearDown() override { boardio::CloseAllDevices(); }

    FakeBoard& AddBoard(FakeBoardSetup setup = {}) {
        boards_.push_back(std::make_unique<FakeBoard>(folder_.path(), std::move(setup)));
        return *boards_.back();
    }

    static FakeBoardSetup Board(std::string serial, std::uint16_t product_id = 0x03EA) {
        FakeBoardSetup setup;
        setup.serial = std::move(serial);
        setup.product_id = product_id;
        return setup;
    }

    // The handle of the board with `serial`, or null.
    static boardio::HidHandle HandleOf(const std::string& serial) {
        for (int i = 1; i <= boardio::DeviceCount(); ++i) {
            char16_t text[boardio::kSerialNumberChars] = {};
            boardio::SerialNumber(boardio::DeviceAt(i), text);
            if (std::u16string(text) == std::u16string(serial.begin(), serial.end())) {
                return boardio::DeviceAt(i);
            }
        }
        return nullptr;
    }

    // Opens the transport and waits until `board` has both pipes connected.
    boardio::HidHandle OpenWith(FakeBoard& board) {
        boardio::OpenAllDevices();
        EXPECT_TRUE(board.WaitForConnections(0, 1));
        EXPECT_TRUE(board.WaitForConnections(1, 1));
        return HandleOf(board.setup().serial);
    }

    TempDir folder_{"velt-vboards"};
    std::vector<std::unique_ptr<FakeBoard>> boards_;
};

}  // namespace velt::test
