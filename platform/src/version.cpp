#include "platform/version.h"

#include <array>

#define VELT_STRINGIFY_VALUE(x) #x
#define VELT_STRINGIFY(x) VELT_STRINGIFY_VALUE(x)

namespace velt::platform {
namespace {

// A project version given without its last parts leaves those definitions
// empty; the resource form still has four numbers.
std::string PartOrZero(std::string_view part) {
    return part.empty() ? "0" : std::string(part);
}

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string FileVersionResource() {
#if defined(VELT_VERSION_MAJOR) && defined(VELT_VERSION_MINOR) && defined(VELT_VERSION_PATCH) && \
    defined(VELT_VERSION_TWEAK)
    const std::array<std::string_view, 4> parts = {
        VELT_STRINGIFY(VELT_VERSION_MAJOR), VELT_STRINGIFY(VELT_VERSION_MINOR),
        VELT_STRINGIFY(VELT_VERSION_PATCH), VELT_STRINGIFY(VELT_VERSION_TWEAK)};
    std::string text;
    for (const std::string_view part : parts) {
        if (!text.empty()) text += ", ";
        text += PartOrZero(part);
    }
    return text;
#else
    return "";
#endif
}

std::string FormatVersionText(std::string_view file_version) {
    std::string text;
    for (const char c : file_version) {
        if (c == ',') {
            text += '.';
        } else if (!IsWhiteSpace(c)) {
            text += c;
        }
    }
    return text;
}

std::string VersionText() {
    return FormatVersionText(FileVersionResource());
}

}  // namespace velt::platform
