#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "board_endpoint.h"
#include "board_model.h"
#include "board_setup.h"
#include "board_timing.h"
#include "event_loop.h"
#include "panel_view.h"
#include "platform/unique_fd.h"

namespace velt::vboard {

// One virtual board: the model behind its sockets in the board folder, its
// input reports let out at the pace of `timing`.
class VirtualBoard {
public:
    // Told on the loop's thread whenever what the panel shows has changed.
    using ViewObserver = std::function<void(const std::string& serial, const PanelView& view)>;

    VirtualBoard(EventLoop& loop, const std::string& dir, const BoardSetup& setup,
                 BoardTiming timing = BoardTiming::Real());
    ~VirtualBoard();
    VirtualBoard(const VirtualBoard&) = delete;
    VirtualBoard& operator=(const VirtualBoard&) = delete;

    const std::string& Serial() const { return endpoint_.Identity().serial; }

    std::string ClearStaleFiles() { return endpoint_.ClearStaleFiles(); }
    // Powers the board up and makes it appear; empty on success.
    std::string Plug();
    // Makes it disappear as a pulled cable does; the board loses power.
    void Unplug();
    bool Plugged() const { return endpoint_.IsOpen(); }

    // Held keys are tracked while unplugged too; groups go out only while
    // plugged in and reporting.
    bool HasKey(int number, bool plain) const { return model_.HasKey(number, plain); }
    void Press(int number, bool plain);
    void Release(int number, bool plain);
    void SetBrightness(uint16_t raw);
    bool ProgramEeprom(std::size_t address, std::span<const uint8_t> bytes) {
        return model_.ProgramEeprom(address, bytes);
    }
    BoardState State() const { return model_.State(); }

    void SetViewObserver(ViewObserver observer) { observer_ = std::move(observer); }
    // Tells the observer the view: always with `force`, else only when it
    // changed since it was last told.
    void PublishView(bool force = false);

private:
    static ReportPacer::Time Now() { return ReportPacer::Time::clock::now(); }

    void OnHostReport(int pipe, std::span<const uint8_t> report);
    void Send(const std::vector<InputReport>& reports, ReportPacer::Time ready);
    // Sends what may leave now and sets the timer for the next report.
    void LetOut();
    void ArmTimer();

    EventLoop& loop_;
    BoardTiming timing_;
    ReportPacer pacer_;
    platform::UniqueFd timer_;
    EventLoop::Token timer_token_ = 0;
    BoardModel model_;
    BoardEndpoint endpoint_;
    ViewObserver observer_;
    PanelView last_view_;
};

}  // namespace velt::vboard
