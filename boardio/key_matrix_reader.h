#pragma once

// The reader of one board's key matrix: a thread that assembles the rows from
// the board's key report groups and hands them to the callback, and beside it
// a refresh watcher thread that lets any process ask for a complete report
// through the board's named refresh event. The reader thread starts and joins
// the watcher; the board object starts and joins the reader.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "boardio/cpinfusion_controller.h"
#include "boardio/key_matrix.h"
#include "platform/named_objects.h"
#include "platform/owned_thread.h"

namespace velt::boardio {

class KeyMatrixReader {
public:
    KeyMatrixReader(CpinFUSIONController& board, SnapshotCallback snapshot,
                    SwitchCallback on_switch, void* user_data);
    // Stop() and join.
    ~KeyMatrixReader();
    KeyMatrixReader(const KeyMatrixReader&) = delete;
    KeyMatrixReader& operator=(const KeyMatrixReader&) = delete;

    // Makes the start call on this thread, starts the reader and waits until
    // it has taken its start parameters. False when nothing was started.
    bool Start();
    // Asks the reader to end; joins it unless called on the reader thread.
    void Stop();
    bool OnReaderThread() const { return thread_.IsCurrentThread(); }

private:
    using Rows = std::array<std::uint16_t, kKeyMatrixRows>;

    void Run();
    void ReadGroups();
    // Takes one key report into `rows`; true for the report that ends a group.
    static bool TakeGroupReport(const FunctionReport& report, bool* out_of_step, Rows* rows);
    void Watch(std::string serial);
    void Deliver(const Rows& rows, bool* first);
    void DeliverSwitches(const Rows& rows, bool* first);
    // Calls the callbacks; an exception counts as "go on".
    int CallSnapshot(const KeyMatrixSnapshot* snapshot);
    int CallSwitch(int number, int state);
    // Pauses that end early when the reader is asked to stop.
    void Pause(std::chrono::milliseconds duration);
    void PauseUntil(std::chrono::steady_clock::time_point end);

    CpinFUSIONController& board_;
    const SnapshotCallback snapshot_;
    const SwitchCallback on_switch_;
    void* const user_data_;
    const BoardTiming timing_;

    // Set before the thread starts.
    std::string serial_;
    std::int32_t start_mode_ = 0;
    std::unique_ptr<platform::NamedEvent> start_event_;

    std::atomic<bool> running_{false};
    std::atomic<bool> refresh_requested_{false};
    // Touched only by the reader thread.
    Rows previous_{};
    // Started and joined by the reader; it ends on the named end event,
    // which other processes may set as well.
    platform::OwnedThread watcher_;

    // Last, so that it ends before the rest goes.
    platform::OwnedThread thread_;
};

}  // namespace velt::boardio
