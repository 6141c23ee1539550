/*
 * Turns UTF-8 serial text into the transport's short UTF-16 form, and keeps a process-wide store
 * of board-layer problem messages. SerialFromUtf8 decodes one code point at a time with DecodeOne,
 * re-encodes it, and stops at the character limit. NoteBoardProblem stores each message as the
 * latest one and also in a bounded queue. LastProblem reads the latest message and TakeProblems
 * drains the queue, all under problems_lock.
 */
#include "hid/board_text.h"

#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

#include "boardio/hid_transport.h"

namespace velt::boardio::hid {
namespace {

constexpr std::size_t kSerialMaxChars = 8;
constexpr char32_t kReplacement = 0xFFFD;
// Problems nobody took are dropped beyond this many, the oldest first.
constexpr std::size_t kKeptProblems = 64;

struct Problems {
    std::string last;
    std::deque<std::string> untaken;
};
std::mutex problems_lock;  // guards TheProblems()
// A function-local static, so the store is built on first use.
Problems& TheProblems() {
    static Problems problems;
    return problems;
}

// Decodes one UTF-8 sequence at `text[*at]` and advances past it.
char32_t DecodeOne(std::string_view text, std::size_t* at) {
    // The lead byte is consumed before the branch, so a bad lead skips only itself: a lone 0x80
    // yields U+FFFD and the next byte is decoded afresh.
    const auto lead = static_cast<std::uint8_t>(text[(*at)++]);
    int more = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        more = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        value = lead & 0x07;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < more; ++i) {
        // A cut-short sequence stops before the offending byte, so that byte starts the next
        // decode: "\xC3A" gives U+FFFD, then 'A'.
        if (*at >= text.size() || (static_cast<std::uint8_t>(text[*at]) & 0xC0) != 0x80) {
            return kReplacement;
        }
        value = (value << 6) | (static_cast<std::uint8_t>(text[(*at)++]) & 0x3F);
    }
    return value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? kReplacement : value;
}

}  // namespace

std::u16string SerialFromUtf8(std::string_view text) {
    std::u16string serial;
    std::size_t at = 0;
    while (at < text.size()) {
        const char32_t c = DecodeOne(text, &at);
        const bool pair = c > 0xFFFF;
        // A surrogate pair that would not fit is left out whole.
        if (serial.size() + (pair ? 2 : 1) > kSerialMaxChars) {
            break;
        }
        if (pair) {
            // For 0x1F600, 0x1F600 - 0x10000 = 0xF600, giving high unit 0xD800 + 0x3D = 0xD83D and
            // low unit 0xDC00 + 0x200 = 0xDE00.
            serial.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            serial.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            serial.push_back(static_cast<char16_t>(c));
        }
    }
    return serial;
}

void NoteBoardProblem(const std::string& text) {
    std::lock_guard<std::mutex> problems_guard(problems_lock);
    Problems& problems = TheProblems();
    problems.last = text;
    // At 64 the oldest untaken entry is dropped; last is overwritten either way.
    if (problems.untaken.size() == kKeptProblems) {
        problems.untaken.pop_front();
    }
    problems.untaken.push_back(text);
}

}  // namespace velt::boardio::hid

namespace velt::boardio {

std::string LastProblem() {
    std::lock_guard<std::mutex> problems_guard(hid::problems_lock);
    return hid::TheProblems().last;
}

std::vector<std::string> TakeProblems() {
    std::lock_guard<std::mutex> problems_guard(hid::problems_lock);
    std::deque<std::string>& untaken = hid::TheProblems().untaken;
    // Moving out and clearing under the lock means each message reaches exactly one TakeProblems
    // call; last stays for LastProblem.
    std::vector<std::string> taken(std::make_move_iterator(untaken.begin()),
                                   std::make_move_iterator(untaken.end()));
    untaken.clear();
    return taken;
}

}  // namespace velt::boardio
