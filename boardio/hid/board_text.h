#pragma once

#include <string>
#include <string_view>

namespace velt::boardio::hid {

// A serial number as the transport keeps it: UTF-16, at most 8 characters;
// malformed UTF-8 becomes U+FFFD.
std::u16string SerialFromUtf8(std::string_view text);

// Keeps a problem of the board layer for LastProblem and TakeProblems.
void NoteBoardProblem(const std::string& text);

}  // namespace velt::boardio::hid
