#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

// The ELF header of the image this code is linked into (set by the linker):
// class, byte order and machine of the running build.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace velt::platform {
namespace {

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool ReadAt(int fd, void* buffer, std::size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// True when `count` entries of `entry_size` bytes from `offset` lie inside a
// file of `file_size` bytes (no overflow on hostile values).
bool TableInside(uint64_t offset, uint64_t count, uint64_t entry_size, uint64_t file_size) {
    if (offset > file_size) return false;
    return entry_size == 0 || count <= (file_size - offset) / entry_size;
}

std::string HeaderProblem(const ElfW(Ehdr) & header, uint64_t file_size) {
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "it is not an ELF file";
    if (header.e_ident[EI_CLASS] != __ehdr_start.e_ident[EI_CLASS] ||
        header.e_ident[EI_DATA] != __ehdr_start.e_ident[EI_DATA] ||
        header.e_machine != __ehdr_start.e_machine) {
        return "it is built for another machine";
    }
    if (header.e_type != ET_DYN) return "it is not a shared library";
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 ||
        !TableInside(header.e_phoff, header.e_phnum, sizeof(ElfW(Phdr)), file_size)) {
        return "its program headers lie beyond the end of the file (cut short?)";
    }
    // e_shnum 0 with a table means the count is in the first entry: check that one.
    const uint64_t sections = header.e_shnum == 0 ? 1 : header.e_shnum;
    if (header.e_shoff != 0 &&
        (header.e_shentsize != sizeof(ElfW(Shdr)) ||
         !TableInside(header.e_shoff, sections, sizeof(ElfW(Shdr)), file_size))) {
        return "its section headers lie beyond the end of the file (cut short?)";
    }
    return "";
}

std::string SegmentProblem(int fd, const ElfW(Ehdr) & header, uint64_t file_size) {
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)),
                static_cast<off_t>(header.e_phoff))) {
        return "its program headers cannot be read";
    }
    for (const auto& segment : segments) {
        if (segment.p_type == PT_LOAD &&
            (segment.p_offset > file_size || segment.p_filesz > file_size - segment.p_offset)) {
            return "a loadable segment lies beyond the end of the file (cut short?)";
        }
    }
    return "";
}

std::string OpenFileProblem(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::string("cannot examine it: ") + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    const auto file_size = static_cast<uint64_t>(info.st_size);
    ElfW(Ehdr) header{};
    if (file_size < sizeof header || !ReadAt(fd, &header, sizeof header, 0)) {
        return "it is too short for an ELF header";
    }
    std::string problem = HeaderProblem(header, file_size);
    return problem.empty() ? SegmentProblem(fd, header, file_size) : problem;
}

// The loader's text for the last failure on this thread (dlerror is
// per-thread), or `fallback` when it has none.
std::string LoaderError(const std::string& fallback) {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : fallback;
}

// As LoadableFileProblem; `opened` false when the file could not be opened.
std::string FileProblem(const std::string& path, bool* opened) {
    // Non-blocking: a FIFO put where the library should be must not hang us.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    *opened = fd.Valid();
    if (!fd.Valid()) return std::string("cannot open it: ") + std::strerror(errno);
    return OpenFileProblem(fd.Get());
}

}  // namespace

std::string LoadableFileProblem(const std::string& path) {
    bool opened = false;
    return FileProblem(path, &opened);
}

DynamicLibrary::DynamicLibrary(std::string path, void* handle)
    : path_(std::move(path)), handle_(handle) {}

DynamicLibrary::~DynamicLibrary() {
    dlclose(handle_);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& path_or_name,
                                                     std::string* error) {
    // dlopen(NULL) would hand out the program itself.
    if (path_or_name.empty()) {
        if (error != nullptr) *error = "no library name given";
        return nullptr;
    }
    // The loader maps segments beyond the end of a cut-short file and faults
    // touching them, and blocks opening a FIFO: check a named file first.
    if (path_or_name.find('/') != std::string::npos) {
        bool opened = false;
        const std::string problem = FileProblem(path_or_name, &opened);
        // One that cannot be opened is left to the loader, whose text says why.
        if (opened && !problem.empty()) {
            if (error != nullptr) *error = path_or_name + ": not a loadable module: " + problem;
            return nullptr;
        }
    }
    void* handle = dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) *error = LoaderError("cannot load " + path_or_name);
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(path_or_name, handle));
}

void* DynamicLibrary::Symbol(const char* name, std::string* error) const {
    if (name == nullptr) {
        if (error != nullptr) *error = "no symbol name given";
        return nullptr;
    }
    dlerror();  // a stale text must not be taken for this lookup's
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        const std::string text = LoaderError("");
        if (error == nullptr) return nullptr;
        // The loader names the symbol in its text; say it ourselves when it
        // has none (a symbol whose value is null).
        if (text.find(name) != std::string::npos) {
            *error = text;
        } else {
            *error = path_ + ": symbol " + name + " not found";
            if (!text.empty()) *error += ": " + text;
        }
    }
    return address;
}

bool IsLibraryLoaded(const std::string& path_or_name) {
    if (path_or_name.empty()) return false;
    void* handle = dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        dlerror();  // leave no failure text behind for someone else's dlerror()
        return false;
    }
    dlclose(handle);  // drops only the reference RTLD_NOLOAD just took
    return true;
}

}  // namespace velt::platform
