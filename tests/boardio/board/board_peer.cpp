// A second process for the board controller tests. It opens the boards of
// $VELT_CDU_VBOARD_DIR as the controller does and answers one line per
// command read from stdin (a command on the command line runs alone):
//
//   open                 -> opened N | none
//   lock SERIAL          -> the result of Lock()
//   locked SERIAL        -> locked | free   (IsLocked)
//   unlock SERIAL        -> unlocked   (a fresh board object; the lock goes)
//   info SERIAL          -> TYPE DATE | failed   (ReadBoardInfo)
//   i2c-on SERIAL        -> on | failed
//   refresh SERIAL       -> set | nobody
//
// At end of input it closes everything and ends.

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "boardio/board_info.h"
#include "boardio/cpinfusion_controller.h"
#include "boardio/pinfusion_controllers.h"

namespace {

using velt::boardio::CpinFUSIONController;
using velt::boardio::CpinFUSIONControllers;

class Peer {
public:
    std::string Run(const std::string& line) {
        std::istringstream words(line);
        std::string verb, serial;
        words >> verb >> serial;
        if (verb == "refresh") {
            return CpinFUSIONController::RequestKeyMatrixRefresh(serial) ? "set" : "nobody";
        }
        if (verb == "open") {
            return boards_.OpenAll() ? "opened " + std::to_string(boards_.BoardCount()) : "none";
        }
        CpinFUSIONController* board = Find(serial);
        if (board == nullptr) {
            return "no board " + serial;
        }
        if (verb == "lock") {
            return std::to_string(board->Lock());
        }
        if (verb == "locked") {
            return board->IsLocked() ? "locked" : "free";
        }
        if (verb == "unlock") {
            own_.erase(serial);
            return "unlocked";
        }
        if (verb == "info") {
            velt::boardio::BoardInfo info{};
            return board->GetBoardInfo(&info) ? std::string(info.type_text) + " " + info.date_text
                                              : "failed";
        }
        if (verb == "i2c-on") {
            return board->EnableI2C(true) ? "on" : "failed";
        }
        return "unknown command";
    }

private:
    // A board object of our own on the collection's handle, so that
    // "unlock" can let go of it without closing the transport.
    CpinFUSIONController* Find(const std::string& serial) {
        auto& own = own_[serial];
        if (!own) {
            for (const auto& [key, board] : boards_.Boards()) {
                if (board->GetSerial() == serial) {
                    own = std::make_unique<CpinFUSIONController>();
                    own->Attach(board->Handle());
                }
            }
        }
        return own.get();
    }

    CpinFUSIONControllers boards_{CpinFUSIONController::Factory()};
    std::map<std::string, std::unique_ptr<CpinFUSIONController>> own_;
};

}  // namespace

int main(int argc, char** argv) {
    Peer peer;
    if (argc > 1) {
        std::string line;
        for (int i = 1; i < argc; ++i) {
            line += (i > 1 ? " " : "") + std::string(argv[i]);
        }
        const std::string answer = peer.Run(line);
        std::cout << answer << std::endl;
        return answer == "set" ? 0 : 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << peer.Run(line) << std::endl;
    }
    return 0;
}
