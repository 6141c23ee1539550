#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A module library's application object: one static object per library,
// made when the library is loaded and destroyed when it is freed. It holds
// what the module tells the controller about itself and answers the
// module's exports (see module_exports.h).
class CPackageApp {
public:
    // Usage names are numbered 1 to N in the order given; N is the usage count.
    CPackageApp(std::string module_name, std::vector<std::string> usage_names);
    virtual ~CPackageApp();
    CPackageApp(const CPackageApp&) = delete;
    CPackageApp& operator=(const CPackageApp&) = delete;

    // Index 0: the module name; 1 to N: that usage's name; result 0. Any
    // other index (or no buffer): 1, and the buffer is left alone. At most
    // 255 bytes are written, terminator included.
    int32_t GetModuleName(int32_t index, char* buffer) const;

    // Called on the controller's window thread, one at a time.
    virtual int32_t Initialize(int32_t usage, int32_t device_id);  // base: -1
    virtual int32_t Uninitialize(int32_t device_id);               // base: 0
    // Called on the board's key-reporting thread; the base ignores it.
    virtual void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction);

    const std::string& module_name() const { return module_name_; }
    int32_t usage_count() const { return usage_count_; }

private:
    std::string module_name_;
    std::map<int32_t, std::string> usage_names_;
    int32_t usage_count_;
};
