/*
 * Keeps a module's name and its usage names numbered from 1, and answers name lookups by copying
 * into a caller's buffer. Index 0 is the module name and 1 to usage_count_ are the usages. The
 * base Initialize refuses, while Uninitialize and ProcessInput accept and do nothing, so a derived
 * app overrides only what it needs.
 */
#include "modsdk/package_app.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/module_interface.h"

namespace {

// Initialize's answer when a module has no start of its own.
constexpr int32_t kNotImplemented = -1;

// Copies at most kNameBufferSize - 1 bytes and then always writes the terminator. For example,
// with a buffer size of N, a name of N + 10 characters keeps its first N - 1 characters. The
// caller must supply at least kNameBufferSize bytes.
void CopyName(const std::string& name, char* buffer) {
    const std::size_t length =
        std::min(name.size(), static_cast<std::size_t>(velt::module::kNameBufferSize - 1));
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
}

}  // namespace

CPackageApp::CPackageApp(std::string module_name, std::vector<std::string> usage_names)
    : module_name_(std::move(module_name)), usage_count_(static_cast<int32_t>(usage_names.size())) {
    // Numbering starts at 1 because index 0 is reserved for the module name.
    int32_t usage = 1;
    for (auto& name : usage_names) usage_names_.emplace(usage++, std::move(name));
}

CPackageApp::~CPackageApp() = default;

int32_t CPackageApp::GetModuleName(int32_t index, char* buffer) const {
    // This check keeps usage_names_.at() from throwing: every index from 1 to usage_count_ was
    // stored by the constructor.
    if (buffer == nullptr || index < 0 || index > usage_count_) return velt::module::kNoSuchName;
    CopyName(index == 0 ? module_name_ : usage_names_.at(index), buffer);
    return velt::module::kNameWritten;
}

int32_t CPackageApp::Initialize(int32_t /*usage*/, int32_t /*device_id*/) {
    return kNotImplemented;
}

int32_t CPackageApp::Uninitialize(int32_t /*device_id*/) {
    return velt::module::kResultOk;
}

void CPackageApp::ProcessInput(int32_t /*device_id*/, int32_t /*switch_number*/,
                               int32_t /*direction*/) {}
