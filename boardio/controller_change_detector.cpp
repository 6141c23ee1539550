/*
 * Turns hidraw nodes coming and going (from a udev monitor) and board descriptor files appearing
 * or vanishing in a folder (from inotify) into device arrival and removal callbacks. Watches owns
 * both sources and the bookkeeping that pairs a real board's two HID interfaces. It is built
 * before the detector thread starts and destroyed after the thread stops. Run polls the stop event
 * and both descriptors, drains whichever is readable into InterfaceNotice values, and maps them to
 * one callback per board each way. Every udev call is made under the shared hid::UdevLock.
 */
#include "boardio/controller_change_detector.h"

#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "boardio/interface_name.h"
#include "hid/board_text.h"
#include "hid/hid_backend.h"
#include "hid/virtual_board_descriptor.h"
#include "platform/folders.h"
#include "platform/named_objects.h"
#include "platform/unique_fd.h"

namespace velt::boardio {

namespace {

namespace fs = std::filesystem;
using hid::NoteBoardProblem;

// One HID interface that came or went, named as on Windows.
struct InterfaceNotice {
    bool arrived = false;
    std::string name;
};
using NoticeSink = std::function<void(const InterfaceNotice&)>;

struct BoardIds {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

std::optional<BoardIds> ReadVirtualBoard(const fs::path& path) {
    const auto board = hid::LoadVirtualBoardDescriptor(path.string());
    if (!board) {
        return std::nullopt;
    }
    return BoardIds{board->vendor_id, board->product_id};
}

// The name must be strictly longer than the suffix, so a file named only the suffix is not taken
// for a board.
bool IsDescriptorName(std::string_view name) {
    return name.size() > hid::kBoardDescriptorSuffix.size() &&
           name.ends_with(hid::kBoardDescriptorSuffix);
}

}  // namespace

// What the detector thread watches. Set up before the thread starts, so that
// nothing after Start is missed, and torn down after it ended.
class ControllerChangeDetector::Watches {
    struct KnownNode {
        hid::UsbInterfaceIdentity identity;
        bool ready = false;  // udev has finished it
        std::string sysname;
    };

public:
    Watches() {
        {
            std::lock_guard<std::mutex> udev_guard(hid::UdevLock());
            SetUpUdev();
        }
        SetUpFolder();
    }

    ~Watches() {
        std::lock_guard<std::mutex> udev_guard(hid::UdevLock());
        if (monitor_ != nullptr) {
            udev_monitor_unref(monitor_);
        }
        if (udev_ != nullptr) {
            udev_unref(udev_);
        }
    }

    // Returns -1 without a monitor. poll ignores negative descriptors, so Run still waits on the
    // others.
    int udev_fd() const { return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1; }
    int inotify_fd() const { return inotify_fd_.Get(); }

    void DrainUdev(const NoticeSink& sink) {
        std::vector<InterfaceNotice> notices;
        {
            std::lock_guard<std::mutex> udev_guard(hid::UdevLock());
            // Receives until the monitor has nothing left. Notices are only collected here and are
            // delivered after the lock is released.
            while (udev_device* device = udev_monitor_receive_device(monitor_)) {
                HandleUdevEvent(device, &notices);
                udev_device_unref(device);
            }
        }
        // The callback runs without the lock: it may open the transport.
        for (const InterfaceNotice& notice : notices) {
            sink(notice);
        }
    }

    // Reads until the non-blocking descriptor runs dry, which ends with read returning -1.
    void DrainFolder(const NoticeSink& sink) {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(inotify_fd_.Get(), buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events without a name concern the watched folder itself and are skipped.
                if (event->len > 0) {
                    HandleFolderEvent(event->mask, event->name, sink);
                }
                // Each record is a fixed header plus len name bytes. With a 16-byte header and len
                // 16, the next record starts 32 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    // If any monitor step fails, the monitor is dropped and udev_fd returns -1, leaving only the
    // folder watch. Present nodes are enumerated only when the monitor works.
    void SetUpUdev() {
        udev_ = udev_new();
        if (udev_ != nullptr) {
            monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        }
        if (monitor_ == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            NoteBoardProblem("no udev monitor: real boards coming and going are not noticed");
            if (monitor_ != nullptr) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
            }
            return;
        }
        RememberPresentHidraw();
    }

    // Removals find no sysfs parents any more, so every present node's
    // identity is kept from the start. A node that udev is still working on
    // becomes ready with its "add" event; without udev there is nothing to
    // wait for.
    void RememberPresentHidraw() {
        // Without the udev control socket nothing will finish the nodes, so every enumerated node
        // counts as ready.
        const bool udev_running = access("/run/udev/control", F_OK) == 0;
        udev_enumerate* enumeration = udev_enumerate_new(udev_);
        if (enumeration == nullptr) {
            return;
        }
        if (udev_enumerate_add_match_subsystem(enumeration, "hidraw") >= 0 &&
            udev_enumerate_scan_devices(enumeration) >= 0) {
            udev_list_entry* entry = nullptr;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
                if (udev_device* device =
                        udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry))) {
                    if (const auto identity = hid::HidrawIdentity(device)) {
                        const bool ready =
                            !udev_running || udev_device_get_is_initialized(device) > 0;
                        hidraw_[NodeKey(device)] = {*identity, ready,
                                                    udev_device_get_sysname(device)};
                    }
                    udev_device_unref(device);
                }
            }
        }
        udev_enumerate_unref(enumeration);
        // Boards that are complete at startup are marked as told, so no arrival is reported for a
        // board that was already present.
        for (const auto& [node, known] : hidraw_) {
            if (BothInterfacesReady(known.identity.usb_device)) {
                told_.insert(known.identity.usb_device);
            }
        }
    }

    void SetUpFolder() {
        folder_ = hid::VirtualBoardFolder();
        if (folder_.empty() || !platform::CreateFolderWithParents(folder_)) {
            NoteBoardProblem("no virtual board folder to watch");
            return;
        }
        // The descriptor is non-blocking, so DrainFolder's loop ends when the queue is empty
        // instead of blocking the thread.
        inotify_fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!inotify_fd_.Valid() ||
            inotify_add_watch(inotify_fd_.Get(), folder_.c_str(),
                              IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
            NoteBoardProblem("cannot watch " + folder_ + ": " + std::strerror(errno));
            inotify_fd_.Reset();
            return;
        }
        // Existing descriptors are recorded without a notice. A later rewrite of one is then not
        // taken for an arrival, and its deletion still reports a removal.
        for (const fs::path& path : hid::ListFolder(folder_)) {
            const std::string name = path.filename().string();
            if (IsDescriptorName(name)) {
                boards_[name] = ReadVirtualBoard(path);
            }
        }
    }

    static std::string NodeKey(udev_device* device) {
        const char* node = udev_device_get_devnode(device);
        return node != nullptr ? node : udev_device_get_syspath(device);
    }

    // The monitor hears of a node once udev has finished it (permissions
    // set). A board arrives when both its interfaces are finished, told with
    // interface 1's name whichever came last: opened earlier, the other
    // node would refuse us and the board would be left out for good.
    void HandleUdevEvent(udev_device* device, std::vector<InterfaceNotice>* notices) {
        const char* action = udev_device_get_action(device);
        if (action == nullptr) {
            return;
        }
        const std::string key = NodeKey(device);
        if (std::strcmp(action, "add") == 0) {
            // A node seen at enumeration keeps its stored identity. A new node needs its identity
            // read now and is ignored if that fails.
            if (hidraw_.count(key) == 0) {
                const auto identity = hid::HidrawIdentity(device);
                if (!identity) {
                    return;
                }
                hidraw_[key] = {*identity, false, udev_device_get_sysname(device)};
            }
            KnownNode& known = hidraw_[key];
            known.ready = true;
            TellArrivalWhenComplete(known.identity.usb_device, notices);
        } else if (std::strcmp(action, "remove") == 0) {
            // Unknown nodes are ignored. The identity comes from the stored record, because sysfs
            // no longer has it.
            const auto known = hidraw_.find(key);
            if (known != hidraw_.end()) {
                const hid::UsbInterfaceIdentity identity = known->second.identity;
                hidraw_.erase(known);
                // The entry is erased so the board can arrive again. Both interfaces push a
                // removal here, and Run passes on only interface 0's.
                told_.erase(identity.usb_device);
                notices->push_back(
                    {false, FormatInterfaceName(identity.vendor_id, identity.product_id,
                                                identity.interface_number,
                                                udev_device_get_sysname(device))});
            }
        }
    }

    const KnownNode* FindInterface(const std::string& usb_device, int interface_number) const {
        for (const auto& [node, known] : hidraw_) {
            if (known.identity.usb_device == usb_device &&
                known.identity.interface_number == interface_number) {
                return &known;
            }
        }
        return nullptr;
    }

    bool BothInterfacesReady(const std::string& usb_device) const {
        const KnownNode* first = FindInterface(usb_device, 0);
        const KnownNode* second = FindInterface(usb_device, 1);
        return first != nullptr && first->ready && second != nullptr && second->ready;
    }

    void TellArrivalWhenComplete(const std::string& usb_device,
                                 std::vector<InterfaceNotice>* notices) {
        // told_ reports each board's arrival once, even when another add event comes for a node
        // that is already ready.
        if (told_.count(usb_device) != 0 || !BothInterfacesReady(usb_device)) {
            return;
        }
        told_.insert(usb_device);
        // BothInterfacesReady has just found interface 1, so this lookup finds it too.
        const KnownNode& second = *FindInterface(usb_device, 1);
        notices->push_back(
            {true, FormatInterfaceName(second.identity.vendor_id, second.identity.product_id,
                                       second.identity.interface_number, second.sysname)});
    }

    // A virtual board has both interfaces in one descriptor: its coming and
    // going are told as the two interfaces a real board would announce.
    void HandleFolderEvent(std::uint32_t mask, const std::string& name, const NoticeSink& sink) {
        if (!IsDescriptorName(name)) {
            return;
        }
        std::optional<BoardIds> ids;
        bool arrived = false;
        // A close after writing or a move into the folder counts as an arrival. Anything else in
        // the watch mask is a deletion or a move out.
        if ((mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
            auto& known = boards_[name];
            // A board that was read successfully stays as it is. An entry left as nullopt by a
            // failed read is read again, so a descriptor completed by a later write can still
            // arrive.
            if (known) {
                return;  // rewritten in place: still the same board
            }
            known = ReadVirtualBoard(fs::path(folder_) / name);
            ids = known;
            arrived = true;
        } else {
            const auto known = boards_.find(name);
            if (known == boards_.end()) {
                return;
            }
            ids = known->second;
            boards_.erase(known);
        }
        // An unreadable descriptor gives no notice. On arrival it stays recorded as nullopt for a
        // later retry; on removal it is forgotten.
        if (!ids) {
            return;
        }
        // The instance is VBOARD& plus the file name without its suffix; for example, a file named
        // left plus the suffix gives VBOARD&left.
        const std::string instance =
            "VBOARD&" + name.substr(0, name.size() - hid::kBoardDescriptorSuffix.size());
        for (int interface = 0; interface < 2; ++interface) {
            sink({arrived,
                  FormatInterfaceName(ids->vendor_id, ids->product_id, interface, instance)});
        }
    }

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::map<std::string, KnownNode> hidraw_;  // by device node
    std::set<std::string> told_;               // usb devices whose arrival was told

    std::string folder_;
    platform::UniqueFd inotify_fd_;
    // Descriptors present in the folder; nullopt for one that could not be read.
    std::map<std::string, std::optional<BoardIds>> boards_;
};

ControllerChangeDetector::ControllerChangeDetector() = default;

ControllerChangeDetector::~ControllerChangeDetector() {
    Stop();
}

// Stops any running thread before storing the new callback. Always returns 0 and reports failures
// only through NoteBoardProblem.
int ControllerChangeDetector::Start(DeviceChangeCallback callback, void* user_data) {
    Stop();
    callback_ = callback;
    user_data_ = user_data;
    // Without a waitable stop event the thread could never be told to end, so none is started.
    if (thread_.StopEvent().WaitFd() < 0) {
        NoteBoardProblem("device change detector not started: no stop event");
        return 0;
    }
    // Watches are set up before the thread starts, and they are dropped again if the thread fails
    // to start.
    watches_ = std::make_unique<Watches>();
    std::string error;
    if (!thread_.Start([this](platform::Event& stop) { Run(stop); }, &error)) {
        NoteBoardProblem("device change detector not started: " + error);
        watches_.reset();
    }
    return 0;
}

// Watches are destroyed only after thread_.Stop returns, because Run uses them on every pass.
int ControllerChangeDetector::Stop() {
    if (!thread_.Running()) {
        return 0;
    }
    thread_.Stop();
    watches_.reset();
    return 0;
}

void ControllerChangeDetector::Run(platform::Event& stop) {
    // Arrival is told by interface 1 and removal by interface 0, so that a
    // board's two interfaces make one call each way.
    const NoticeSink tell = [this](const InterfaceNotice& notice) {
        // Without a callback, notices are dropped.
        if (callback_ == nullptr) {
            return;
        }
        if (notice.arrived && MatchInterfaceName(notice.name, 1)) {
            callback_(kDeviceArrival, user_data_);
        } else if (!notice.arrived && MatchInterfaceName(notice.name, 0)) {
            callback_(kDeviceRemoveComplete, user_data_);
        }
    };
    for (;;) {
        pollfd entries[3] = {{stop.WaitFd(), POLLIN, 0},
                             {watches_->udev_fd(), POLLIN, 0},
                             {watches_->inotify_fd(), POLLIN, 0}};
        // An interrupted poll is retried. Any other failure ends the thread.
        if (poll(entries, 3, -1) < 0 && errno != EINTR) {
            NoteBoardProblem(std::string("device change detector: ") + std::strerror(errno));
            return;
        }
        // A stop takes precedence, so changes still pending at that moment are never delivered.
        if (entries[0].revents != 0) {
            return;
        }
        // An exception while draining is logged, and the loop keeps watching.
        try {
            if (entries[1].revents != 0) {
                watches_->DrainUdev(tell);
            }
            if (entries[2].revents != 0) {
                watches_->DrainFolder(tell);
            }
        } catch (const std::exception& error) {
            NoteBoardProblem(std::string("device change detector: ") + error.what());
        }
    }
}

}  // namespace velt::boardio
