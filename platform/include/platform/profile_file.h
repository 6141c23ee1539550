#pragma once

// Settings files in the sectioned key=value form with the reading rules of
// Windows private profile files:
// - section and key names match without regard to ASCII case, blanks (spaces,
//   tabs) around names and values do not count;
// - the first section header with a name is that section: keys under a later
//   header of the same name are never found; the first key of a name wins;
// - a line whose first non-blank character is ';' is a comment; a line is a
//   section header when its first non-blank character is '[' (the name ends
//   at the first ']', or at the end of the line when there is none); a key
//   line is `name=value` split at the first '='; other lines are ignored;
// - a value wrapped in a matching pair of double or single quotes loses them;
//   a value ends at a NUL byte, as a C string would;
// - lines end in LF or CR LF; the last line needs no line ending.
// Every call reads the file afresh; nothing is cached.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velt::platform {

// Text of `key` in `section`, or `default_value` when the file, section or key
// is missing. max_length > 0 cuts the result (the default too) to
// max_length - 1 characters, as a buffer of that size with its terminator
// would; 0 = no limit.
std::string ReadProfileString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view default_value,
                              std::size_t max_length = 0);

// Integer value: optional '-' then decimal digits, read up to the first
// non-digit; "abc" reads 0, "12abc" reads 12, "-1" reads -1, "" reads 0.
// Values beyond the int32_t range saturate at its limits. Missing key,
// section or file gives default_value.
int32_t ReadProfileInt(const std::string& file, std::string_view section, std::string_view key,
                       int32_t default_value);

// Writes the value; creates the file, the section or the key as needed. Only
// the key's own line changes (its text up to '=' and its line ending stay);
// a new key goes after the last key line of the first section of that name, a
// new section at the end of the file. Every other byte stays as it was. The
// file is replaced as a whole through a temporary file and rename, so it is
// never seen half written.
// False, with the file untouched, when the folder is missing or not writable,
// the file cannot be read, or the text could not be read back as written: a
// value, key or section holding CR, LF or NUL, a key holding '=' or starting
// with ';' or '[', a section holding ']'. Values keep no surrounding blanks
// or quotes when read back (as on Windows).
bool WriteProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace velt::platform
