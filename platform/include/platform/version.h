#pragma once

// The program's version text, from the version the build was made with.

#include <string>
#include <string_view>

namespace velt::platform {

// The "FileVersion" text in the form of a Windows version resource:
// "3, 3, 0, 0". Empty when the build gave no version.
std::string FileVersionResource();

// Every ',' becomes '.', every white space character goes:
// "3, 3, 0, 0" gives "3.3.0.0", "" gives "".
std::string FormatVersionText(std::string_view file_version);

// FormatVersionText(FileVersionResource()): what the log and the about box show.
std::string VersionText();

}  // namespace velt::platform
