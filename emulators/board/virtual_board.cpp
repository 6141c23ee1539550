/*
 * Ties a BoardModel to a BoardEndpoint. Host reports arrive from the endpoint in OnHostReport, and
 * the model answers with input reports. Send writes those reports at once under instant timing or
 * when no timer exists; otherwise it queues them in the ReportPacer. A timerfd on the event loop
 * is armed at the pacer's next departure as an absolute monotonic time; it calls LetOut, which
 * sends at most one due report and re-arms. Each change to the model or to the plug state ends in
 * PublishView.
 */
#include "virtual_board.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace velt::vboard {

VirtualBoard::VirtualBoard(EventLoop& loop, const std::string& dir, const BoardSetup& setup,
                           BoardTiming timing)
    : loop_(loop),
      timing_(timing),
      pacer_(timing),
      model_(setup.type),
      endpoint_(loop, dir, BoardIdentity{setup.serial, 0x07C0, setup.product_id, 0x1030},
                [this](int pipe, std::span<const uint8_t> report) { OnHostReport(pipe, report); }) {
    // Under instant timing no timer is made and timer_token_ stays 0, which Send and ArmTimer
    // check.
    if (timing_.Instant()) {
        return;
    }
    // steady_clock is CLOCK_MONOTONIC, so its time points arm the timer as they are.
    timer_.Reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (timer_.Valid()) {
        timer_token_ = loop_.Add(timer_.Get(), EPOLLIN, [this](uint32_t) {
            uint64_t expirations = 0;
            // Reading clears the timerfd's readiness; the expiration count itself is not used.
            [[maybe_unused]] const auto n = read(timer_.Get(), &expirations, sizeof(expirations));
            LetOut();
        });
    }
}

VirtualBoard::~VirtualBoard() {
    // The destructor body runs before the members are destroyed, so the loop stops watching the
    // timer before timer_ closes its fd.
    loop_.Remove(timer_token_);
}

std::string VirtualBoard::Plug() {
    model_.PowerUp();
    // Clearing the pacer keeps reports queued before this point from reaching the new connection.
    pacer_.Clear();
    std::string error = endpoint_.Open();
    PublishView();
    return error;
}

void VirtualBoard::Unplug() {
    endpoint_.Close();
    // Powering up again resets the model, as a pulled cable would. ArmTimer then finds the cleared
    // pacer empty and disarms the timer.
    model_.PowerUp();
    pacer_.Clear();
    ArmTimer();
    PublishView();
}

void VirtualBoard::Press(int number, bool plain) {
    Send(model_.Press(number, plain), Now());
    PublishView();
}

void VirtualBoard::Release(int number, bool plain) {
    Send(model_.Release(number, plain), Now());
    PublishView();
}

void VirtualBoard::SetBrightness(uint16_t raw) {
    model_.SetBrightness(raw);
    PublishView();
}

void VirtualBoard::PublishView(bool force) {
    if (!observer_) {
        return;
    }
    PanelView view = PanelViewOf(model_, Plugged());
    if (force || view != last_view_) {
        last_view_ = view;
        observer_(Serial(), last_view_);
    }
}

void VirtualBoard::OnHostReport(int pipe, std::span<const uint8_t> report) {
    const auto now = Now();
    // Paced boards take their ready time from the pacer's Served for this host report; instant
    // boards use now.
    const auto ready = timing_.Instant() ? now : pacer_.Served(report, now);
    Send(model_.Receive(pipe, report), ready);
    PublishView();
}

void VirtualBoard::Send(const std::vector<InputReport>& reports, ReportPacer::Time ready) {
    // Without a timer (none could be made) the reports go at once rather
    // than never.
    if (timing_.Instant() || timer_token_ == 0) {
        for (const auto& report : reports) {
            endpoint_.Send(report);
        }
        return;
    }
    // Reports are queued only while plugged in. Key presses while unplugged change the model but
    // send nothing.
    if (reports.empty() || !endpoint_.IsOpen()) {
        return;
    }
    for (const auto& report : reports) {
        pacer_.Push(report, ready);
    }
    LetOut();
}

void VirtualBoard::LetOut() {
    // Only one report leaves per wakeup; the rest wait for the timer that ArmTimer sets for the
    // next one.
    if (const auto report = pacer_.TakeDue(Now())) {
        endpoint_.Send(*report);
    }
    ArmTimer();
}

void VirtualBoard::ArmTimer() {
    if (timer_token_ == 0) {
        return;
    }
    itimerspec departure_time{};  // all zero: disarmed
    if (const auto departure = pacer_.NextDeparture()) {
        const auto since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(departure->time_since_epoch());
        // A zero time would disarm; the earliest moment is 1 ns.
        const auto ns = std::max<int64_t>(since.count(), 1);
        departure_time.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        departure_time.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    // TFD_TIMER_ABSTIME makes the value an absolute CLOCK_MONOTONIC time, so a departure already
    // past fires at once.
    timerfd_settime(timer_.Get(), TFD_TIMER_ABSTIME, &departure_time, nullptr);
}

}  // namespace velt::vboard
