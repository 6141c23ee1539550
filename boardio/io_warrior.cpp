/*
 * Wraps a transport handle and caches the board's identity. Attach or AttachOwned must come first:
 * they set the handle and fill the serial cache through SerialNumber. The getters then read the
 * cache under identity_cache_lock_ and ask the transport only when the cache is empty or a refresh
 * is asked for. The revision always comes from the transport.
 */
#include "boardio/io_warrior.h"

#include <algorithm>
#include <cstring>

namespace velt::boardio {

IOWarrior::~IOWarrior() {
    // A board that was never attached has a null handle and closes nothing.
    if (handle_ != nullptr && !borrowed_) {
        CloseAllDevices(handle_);
    }
}

void IOWarrior::Attach(HidHandle handle) {
    handle_ = handle;
    borrowed_ = true;
    ReadSerial();
}

void IOWarrior::AttachOwned(HidHandle handle) {
    handle_ = handle;
    borrowed_ = false;
    ReadSerial();
}

void IOWarrior::ReadSerial() {
    char16_t serial[kSerialNumberChars] = {};
    if (!SerialNumber(handle_, serial)) {
        // Clearing the cache on failure makes the next GetSerial read again.
        std::fill(std::begin(serial), std::end(serial), u'\0');
    }
    // The transport read runs outside the lock; only the copy into the cache is guarded.
    std::lock_guard<std::mutex> cache_guard(identity_cache_lock_);
    std::copy(std::begin(serial), std::end(serial), serial_);
}

// Characters outside ASCII have no narrow form: they become '?', as a
// Windows wide-to-ANSI conversion of a serial number would.
std::string IOWarrior::NarrowSerial() const {
    std::string narrow;
    // Takes no lock itself; every caller holds identity_cache_lock_.
    for (const char16_t c : serial_) {
        if (c == u'\0') {
            break;
        }
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return narrow;
}

std::string IOWarrior::GetSerial(bool refresh) {
    bool empty = false;
    {
        std::lock_guard<std::mutex> cache_guard(identity_cache_lock_);
        empty = serial_[0] == u'\0';
    }
    // The check and the read hold the lock separately, so two threads may both read; each stores a
    // whole serial.
    if (refresh || empty) {
        ReadSerial();
    }
    std::lock_guard<std::mutex> cache_guard(identity_cache_lock_);
    return NarrowSerial();
}

std::uint32_t IOWarrior::GetProductId() {
    {
        std::lock_guard<std::mutex> cache_guard(identity_cache_lock_);
        // Since 0 means unread, a board whose ProductId answers 0 is asked on every call.
        if (product_id_ != 0) {
            return product_id_;
        }
    }
    const std::uint32_t product_id = ProductId(handle_);
    std::lock_guard<std::mutex> cache_guard(identity_cache_lock_);
    product_id_ = product_id;
    return product_id_;
}

std::uint16_t IOWarrior::GetRevision() {
    return Revision(handle_);
}

void IOWarrior::GetSerialText(char (&text)[kSerialNumberChars]) {
    std::lock_guard<std::mutex> cache_guard(identity_cache_lock_);
    const std::string narrow = NarrowSerial();
    std::memset(text, 0, sizeof text);
    // At most sizeof text - 1 characters are copied, so the text always ends in a zero.
    std::memcpy(text, narrow.data(), std::min(narrow.size(), sizeof text - 1));
}

}  // namespace velt::boardio
