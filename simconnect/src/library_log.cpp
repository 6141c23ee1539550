/*
 * Provides the library's single logger, plus a filter keyed by topic that drops a line identical
 * to the previous line of the same topic.
 */
#include "library_log.h"

#include <map>
#include <mutex>

#include "common/log_writer.h"

namespace velt::simconnect {

LogWriter& Log() {
    static CPackageLogger logger("VELT-CDU", "SimConnect.log");
    return logger;
}

void LogOnce(const char* source, const std::string& topic, const std::string& text) {
    static std::mutex last_lock;  // guards last
    static std::map<std::string, std::string> last;
    {
        std::lock_guard lock(last_lock);
        auto& said = last[topic];
        if (said == text) {
            return;
        }
        said = text;
    }
    // Written after the lock is released, so a slow log write does not hold up other topics.
    Log().WriteLog(0, source, "%s\n", text.c_str());
}

}  // namespace velt::simconnect
