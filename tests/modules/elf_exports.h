#pragma once

#include <set>
#include <string>

namespace velt::test {

// The names a shared library exports: defined, global or weak symbols of
// default or protected visibility in its dynamic symbol table (what
// `nm -D --defined-only` lists). Empty when the file is no 64-bit ELF.
std::set<std::string> ExportedNames(const std::string& path);

}  // namespace velt::test
