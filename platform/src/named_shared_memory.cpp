// Named shared memory is a file in the runtime folder mapped MAP_SHARED.
// Holders keep an open-file-description read lock, so "existed before"
// means another live holder; a block nobody holds is zeroed when made again.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "named_objects_internal.h"
#include "platform/named_objects.h"

namespace velt::platform {
namespace {

constexpr std::string_view kPrefix = "shm.";

int FreshSize(int fd, off_t size) {
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, size) != 0) {
        return errno;
    }
    return 0;
}

// A joiner may ask for more than the block has. Joiners serialise on flock
// so that one never shrinks what another has just grown.
int GrowTo(int fd, off_t size) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (st.st_size < size && ftruncate(fd, size) != 0) {
        err = errno;
    }
    flock(fd, LOCK_UN);
    return err;
}

}  // namespace

NamedSharedMemory::NamedSharedMemory(UniqueFd fd, void* data, std::size_t size)
    : fd_(std::move(fd)), data_(data), size_(size) {}

// The mapping goes first; the descriptor (and with it the shared lock) after.
NamedSharedMemory::~NamedSharedMemory() {
    munmap(data_, size_);
}

std::unique_ptr<NamedSharedMemory> NamedSharedMemory::Create(std::string_view name,
                                                             std::size_t size, bool* existed_before,
                                                             std::string* error) {
    named_internal::SetError(error, {});
    if (size == 0) {
        named_internal::SetError(
            error, "named shared memory \"" + std::string(name) + "\" cannot have size 0");
        return nullptr;
    }
    const std::string path = named_internal::ObjectPath(kPrefix, name, error);
    if (path.empty()) {
        return nullptr;
    }
    UniqueFd owned(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    const int fd = owned.Get();
    if (!owned.Valid()) {
        named_internal::SetError(error, "cannot open shared memory file " + path + ": " +
                                            named_internal::ErrnoText(errno));
        return nullptr;
    }
    const auto file_size = static_cast<off_t>(size);
    const named_internal::JoinResult joined =
        named_internal::JoinAsHolder(fd, [fd, file_size] { return FreshSize(fd, file_size); });
    const int err = !joined.ok ? joined.err : joined.fresh ? 0 : GrowTo(fd, file_size);
    void* data =
        err == 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
        named_internal::SetError(error, "cannot set up shared memory file " + path + ": " +
                                            named_internal::ErrnoText(err != 0 ? err : errno));
        return nullptr;
    }
    if (existed_before != nullptr) {
        *existed_before = !joined.fresh;
    }
    return std::unique_ptr<NamedSharedMemory>(new NamedSharedMemory(std::move(owned), data, size));
}

}  // namespace velt::platform
