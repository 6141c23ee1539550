#pragma once

// One board as the transport hands it out: its device handle and its
// identity (product id, revision, serial number). The board controller
// derives from it.

#include <cstdint>
#include <mutex>
#include <string>

#include "boardio/hid_transport.h"

namespace velt::boardio {

class IOWarrior {
public:
    IOWarrior() = default;
    // Closes the transport when the handle is owned (AttachOwned); a
    // borrowed handle belongs to the transport's handle table.
    virtual ~IOWarrior();
    IOWarrior(const IOWarrior&) = delete;
    IOWarrior& operator=(const IOWarrior&) = delete;

    // Keeps `handle` as borrowed and reads the serial number into the cache.
    void Attach(HidHandle handle);
    // Keeps `handle` and takes the whole transport with it: destruction runs
    // CloseAllDevices. For a program that opens the transport for one board.
    void AttachOwned(HidHandle handle);

    // The serial number as narrow text (empty when the board has none); read
    // again through the transport when `refresh` is set or nothing is cached.
    std::string GetSerial(bool refresh = false);
    // The product id, read once and cached (0 means not read yet).
    std::uint32_t GetProductId();
    // The version number, read every time.
    std::uint16_t GetRevision();
    // The cached serial number as narrow text in a 9-byte buffer, for the
    // names of named objects.
    void GetSerialText(char (&text)[kSerialNumberChars]);

    HidHandle Handle() const { return handle_; }
    bool IsBorrowed() const { return borrowed_; }

    // An orderly stop before the collection deletes the board; the board
    // controller overrides it. Nothing to do for a bare board.
    virtual void Shutdown() {}

private:
    void ReadSerial();
    std::string NarrowSerial() const;

    HidHandle handle_ = nullptr;
    bool borrowed_ = false;
    // Key matrix reader threads read the identity of their own board while
    // the main thread may refresh it.
    mutable std::mutex identity_cache_lock_;
    std::uint32_t product_id_ = 0;
    char16_t serial_[kSerialNumberChars] = {};
};

}  // namespace velt::boardio
