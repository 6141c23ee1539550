#pragma once

// Settings files in the sectioned key=value form, read and written as the
// Windows private profile functions do (a test runs both on the same files,
// Windows' under Wine):
// - a UTF-8 byte-order mark at the start of the file is skipped;
// - lines end in CR LF, LF or a lone CR; the last line needs no line ending;
// - a line is a section header when its first non-blank character is '[' and
//   it holds a ']': the name lies between the '[' and the last ']'; a '['
//   line without ']' is no header (a key line when it holds '=');
// - a key line is `name=value` split at the first '='; other lines are
//   ignored; there is no comment syntax: ";k=1" is a key named ";k", which
//   nobody asks for;
// - the section named "" (or blanks) is the lines before the first header;
// - section and key names match without regard to ASCII case; blanks
//   (space, tab, vertical tab, form feed) around names and values do not count;
// - the first section header with a name is that section: keys under a later
//   header of the same name are never found; the first key of a name wins;
// - names, once trimmed, and values, before they are trimmed, end at a NUL
//   byte, as C strings would;
// - a value wrapped in a matching pair of double or single quotes loses them.
// Every call reads the file afresh; nothing is cached.
//
// Deliberate differences from Windows: integers beyond the int32_t range
// saturate instead of wrapping; a write keeps every other byte of the file
// (Windows rewrites the whole file in its own layout: CR LF, no blank lines,
// no blanks around names and values) and puts a new key after the section's
// last key line, not after its last line; a write refuses text that would
// read back differently; only a regular file of at most 4 MiB is read or
// written (anything else gives the defaults and fails a write); the file is
// read as bytes (Windows converts a file with a byte-order mark from UTF-8 to
// the ANSI code page).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velt::platform {

// Text of `key` in `section`, or `default_value` when the file, section or key
// is missing. max_length > 0 cuts the result (the default too) to
// max_length - 1 characters, as a buffer of that size with its terminator
// would; a quoted value of exactly max_length - 1 characters loses its last
// one too, as on Windows. 0 = no limit.
std::string ReadProfileString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view default_value,
                              std::size_t max_length = 0);

// Integer value, read as Windows reads it through a 30-byte buffer (see
// max_length above): control characters and blanks, one optional '+' or '-',
// an optional base prefix "0x" (hexadecimal), "0o" (octal) or "0b" (binary),
// lower case only, then digits up to the first that is not one. "abc" reads
// 0, "12abc" 12, "-1" -1, "+3" 3, "0x10" 16, "0X10" 0, "010" 10. Values
// beyond the int32_t range saturate at its limits. A missing key, section or
// file, and an empty value, give default_value.
int32_t ReadProfileInt(const std::string& file, std::string_view section, std::string_view key,
                       int32_t default_value);

// Writes the value without its leading blanks; creates the file, the section
// or the key as needed. Only the key's own line changes (its text up to '='
// and its line ending stay); a new key goes after the last key line of the
// first section of that name, else right after its header (the nameless
// section's first key opens the file); a new section goes at the end of the
// file; new lines take the line ending of the file's first line. Every other
// byte stays as it was. The file is replaced as a whole through a temporary
// file and rename, so it is never seen half written.
// False, with the file untouched, when the folder is missing or not writable,
// the file cannot be read or would grow beyond 4 MiB, or the text could not
// be read back as written: a value, key or section holding CR, LF or NUL, a
// key holding '=' or starting with '[', a section holding ']'. Values keep no
// surrounding blanks or quotes when read back (as on Windows).
bool WriteProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace velt::platform
