// A second process for the named object tests. Reads one command a line
// from stdin (a command on the command line runs first) and answers each
// with one line on stdout; at end of input it drops every handle and ends.
//
//   runtime-folder                 -> the runtime folder path
//   mutex-create NAME              -> created | existed | error: ...
//   mutex-create-new NAME          -> won | lost | error: ...
//   mutex-open NAME                -> opened | missing
//   mutex-exists NAME              -> yes | no
//   mutex-trylock NAME             -> locked | busy
//   mutex-lock NAME MS             -> locked | timeout   (MS -1: no limit)
//   mutex-unlock NAME              -> unlocked
//   mutex-close NAME               -> closed
//   event-create NAME manual|auto  -> ready | error: ...
//   event-set NAME                 -> set      (through the handle)
//   event-set-by-name NAME         -> set | nobody
//   event-wait NAME MS             -> signalled | timeout
//   event-close NAME               -> closed
//   shm-create NAME SIZE           -> created | existed | error: ...
//   shm-write NAME OFFSET HEX      -> written
//   shm-read NAME OFFSET COUNT     -> HEX
//   shm-close NAME                 -> closed

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/named_objects.h"

namespace {

using velt::platform::EventReset;
using velt::platform::NamedEvent;
using velt::platform::NamedMutex;
using velt::platform::NamedSharedMemory;

// Holds each handle the peer has opened, one map per kind, keyed by name. A later create or open
// under the same name replaces the entry and so destroys the earlier handle. The object lives for
// the whole of main, so its destruction at end of input drops every handle at once.
struct Handles {
    std::map<std::string, std::unique_ptr<NamedMutex>> mutexes;
    std::map<std::string, std::unique_ptr<NamedEvent>> events;
    std::map<std::string, std::unique_ptr<NamedSharedMemory>> blocks;
};

// Writes two lowercase hex digits per byte, high nibble first. For example, bytes 0xDE 0xAD give
// "dead", the exact text the tests compare against.
std::string ToHex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

// Reads the text in pairs of digits. Because the loop needs i + 1 < size, an odd trailing digit is
// skipped. For example, "0102" gives {0x01, 0x02}, and "abc" gives only {0xab}. stoul with base 16
// accepts upper and lower case.
std::vector<unsigned char> FromHex(const std::string& text) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Commands that make or query a mutex by name run before the handle lookup. The rest act on a
// handle this process already holds, and without one they answer "error: no handle NAME".
std::string MutexCommand(Handles& h, const std::string& verb, std::istringstream& args) {
    std::string name;
    args >> name;
    std::string error;
    if (verb == "mutex-create") {
        bool existed = false;
        auto mutex = NamedMutex::Create(name, &existed, &error);
        if (!mutex) {
            return "error: " + error;
        }
        h.mutexes[name] = std::move(mutex);
        return existed ? "existed" : "created";
    }
    if (verb == "mutex-create-new") {
        auto mutex = NamedMutex::CreateNew(name, &error);
        if (!mutex) {
            // CreateNew reports losing as null with an empty error. So an empty error becomes
            // "lost", and any text becomes an error answer.
            return error.empty() ? "lost" : "error: " + error;
        }
        h.mutexes[name] = std::move(mutex);
        return "won";
    }
    if (verb == "mutex-open") {
        auto mutex = NamedMutex::Open(name);
        if (!mutex) {
            return "missing";
        }
        h.mutexes[name] = std::move(mutex);
        return "opened";
    }
    if (verb == "mutex-exists") {
        return NamedMutex::Exists(name) ? "yes" : "no";
    }
    if (verb == "mutex-close") {
        // Erasing a name that has no handle does nothing, so close answers "closed" either way.
        h.mutexes.erase(name);
        return "closed";
    }
    const auto found = h.mutexes.find(name);
    if (found == h.mutexes.end()) {
        return "error: no handle " + name;
    }
    if (verb == "mutex-trylock") {
        return found->second->TryLock() ? "locked" : "busy";
    }
    if (verb == "mutex-lock") {
        int timeout_ms = 0;
        // If MS is missing or not a number, the extraction leaves 0, which makes this a single
        // attempt. A value of -1 is passed on unchanged as the unlimited wait.
        args >> timeout_ms;
        return found->second->Lock(timeout_ms) ? "locked" : "timeout";
    }
    if (verb == "mutex-unlock") {
        found->second->Unlock();
        return "unlocked";
    }
    return "error: unknown command " + verb;
}

// Follows the same order as MutexCommand: first the by-name verbs, then the verbs that need a held
// handle.
std::string EventCommand(Handles& h, const std::string& verb, std::istringstream& args) {
    std::string name;
    args >> name;
    if (verb == "event-create") {
        std::string reset;
        args >> reset;
        std::string error;
        // Any reset word other than "manual" gives an auto-reset event. The peer always creates
        // the event unset.
        auto event = NamedEvent::Create(
            name, reset == "manual" ? EventReset::kManual : EventReset::kAuto, false, &error);
        if (!event) {
            return "error: " + error;
        }
        h.events[name] = std::move(event);
        return "ready";
    }
    if (verb == "event-set-by-name") {
        return NamedEvent::SetByName(name) ? "set" : "nobody";
    }
    if (verb == "event-close") {
        h.events.erase(name);
        return "closed";
    }
    const auto found = h.events.find(name);
    if (found == h.events.end()) {
        return "error: no handle " + name;
    }
    if (verb == "event-set") {
        found->second->Set();
        return "set";
    }
    if (verb == "event-wait") {
        int timeout_ms = 0;
        args >> timeout_ms;
        return found->second->Wait(timeout_ms) ? "signalled" : "timeout";
    }
    return "error: unknown command " + verb;
}

// Follows the same order again. For shm-write and shm-read, the offset comes right after the name.
std::string ShmCommand(Handles& h, const std::string& verb, std::istringstream& args) {
    std::string name;
    args >> name;
    if (verb == "shm-create") {
        std::size_t size = 0;
        args >> size;
        bool existed = false;
        std::string error;
        auto block = NamedSharedMemory::Create(name, size, &existed, &error);
        if (!block) {
            return "error: " + error;
        }
        h.blocks[name] = std::move(block);
        return existed ? "existed" : "created";
    }
    if (verb == "shm-close") {
        h.blocks.erase(name);
        return "closed";
    }
    const auto found = h.blocks.find(name);
    if (found == h.blocks.end()) {
        return "error: no handle " + name;
    }
    // The offset is read once here because both remaining verbs take it next.
    auto* bytes = static_cast<unsigned char*>(found->second->data());
    std::size_t offset = 0;
    args >> offset;
    if (verb == "shm-write") {
        std::string hex;
        args >> hex;
        const std::vector<unsigned char> data = FromHex(hex);
        // Rejects writes past the end. For a 108-byte block, offset 107 with "ff" needs 108 ≤ 108
        // and passes, while "ffff" needs 109 and is refused.
        if (offset + data.size() > found->second->size()) {
            return "error: out of range";
        }
        std::copy(data.begin(), data.end(), bytes + offset);
        return "written";
    }
    if (verb == "shm-read") {
        std::size_t count = 0;
        args >> count;
        if (offset + count > found->second->size()) {
            return "error: out of range";
        }
        return ToHex(bytes + offset, count);
    }
    return "error: unknown command " + verb;
}

// Dispatches on the first word. rfind(prefix, 0) == 0 is a starts-with test, so each family
// handler also sees the full verb.
std::string Run(Handles& h, const std::string& line) {
    std::istringstream args(line);
    std::string verb;
    args >> verb;
    if (verb == "runtime-folder") {
        const auto folder = velt::platform::RuntimeFolder();
        return folder.ok() ? folder.path : "error: " + folder.error;
    }
    if (verb.rfind("mutex-", 0) == 0) {
        return MutexCommand(h, verb, args);
    }
    if (verb.rfind("event-", 0) == 0) {
        return EventCommand(h, verb, args);
    }
    if (verb.rfind("shm-", 0) == 0) {
        return ShmCommand(h, verb, args);
    }
    return "error: unknown command " + verb;
}

// The flush after every line matters because stdout to a pipe is buffered. Without it, the test
// waiting on the answer could time out.
void Answer(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Command-line words are joined with single spaces into one command, answered before stdin is
// read. Empty stdin lines get no answer, so the one-line-for-one-line pairing holds only for
// non-empty lines.
int main(int argc, char** argv) {
    Handles handles;
    if (argc > 1) {
        std::string first;
        for (int i = 1; i < argc; ++i) {
            first += (i > 1 ? " " : "") + std::string(argv[i]);
        }
        Answer(Run(handles, first));
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty()) {
            Answer(Run(handles, line));
        }
    }
    return 0;
}
