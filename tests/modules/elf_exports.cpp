/*
 * Reads a shared library file whole and walks its 64-bit ELF section headers to collect exported
 * symbol names. For each SHT_DYNSYM section it takes the linked string table and keeps symbols
 * that are defined, not local, and of default or protected visibility. Every header, symbol and
 * name offset is bounds-checked, through ReadAt or against the string table's size. Any check that
 * fails makes the whole result empty rather than partial.
 */
#include "elf_exports.h"

#include <elf.h>

#include <cstring>

#include "test_support/temp_dir.h"

namespace velt::test {
namespace {

template <typename T>
bool ReadAt(const std::string& file, std::size_t offset, T* out) {
    // The second test is written as a subtraction, after the first has ensured offset <= size, so
    // offset + sizeof(T) cannot overflow.
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

}  // namespace

std::set<std::string> ExportedNames(const std::string& path) {
    const std::string file = ReadFile(path);
    Elf64_Ehdr header{};
    if (!ReadAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        return {};
    }
    std::set<std::string> names;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symbols{};
        if (!ReadAt(file, header.e_shoff + i * header.e_shentsize, &symbols)) return {};
        // An sh_entsize of zero would divide by zero in the symbol count below, so such a section
        // is skipped.
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize == 0) continue;
        Elf64_Shdr strings{};
        if (!ReadAt(file, header.e_shoff + symbols.sh_link * header.e_shentsize, &strings))
            return {};
        for (std::size_t s = 0; s < symbols.sh_size / symbols.sh_entsize; ++s) {
            Elf64_Sym symbol{};
            if (!ReadAt(file, symbols.sh_offset + s * symbols.sh_entsize, &symbol)) return {};
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
            if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
            if (symbol.st_name >= strings.sh_size) return {};
            // The name is read as a C string; c_str ends in a null, so a name that runs to the end
            // of the file still stops there.
            names.insert(file.c_str() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

}  // namespace velt::test
