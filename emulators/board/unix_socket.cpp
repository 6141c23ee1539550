/*
 * Sets up AF_UNIX sockets. MakeAddress fills the address. ListenUnix binds and listens without
 * blocking, and ConnectUnix connects with blocking. ProbeSocket sorts an existing path into
 * absent, stale or live by trying to connect to it. On failure, ListenUnix and ConnectUnix return
 * an invalid UniqueFd; ListenUnix also sets `error` and ConnectUnix leaves the cause in errno.
 */
#include "unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace velt::vboard {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as the array is rejected; the
    // memcpy copies size()+1 bytes to include that NUL.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

platform::UniqueFd ListenUnix(const std::string& path, int type, std::string& error) {
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        // The limit given is one less than the array, because the NUL takes the last byte.
        error = "socket path " + path + " is longer than " +
                std::to_string(sizeof(address.sun_path) - 1) + " bytes; use a shorter --dir";
        return platform::UniqueFd();
    }
    // The message carries errno from whichever of socket, bind or listen failed, with a backlog of
    // 16. A socket already made closes when its UniqueFd goes out of scope.
    platform::UniqueFd fd(socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid() ||
        bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd.Get(), 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        return platform::UniqueFd();
    }
    return fd;
}

platform::UniqueFd ConnectUnix(const std::string& path, int type) {
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return platform::UniqueFd();
    }
    // There is no SOCK_NONBLOCK here, so connect waits for the listener.
    platform::UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd.Valid() ||
        connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return platform::UniqueFd();
    }
    return fd;
}

SocketProbe ProbeSocket(const std::string& path, int type) {
    struct stat info {};
    // lstat judges a symlink at `path` itself rather than its target; any lstat failure counts as
    // absent.
    if (lstat(path.c_str(), &info) != 0) {
        return SocketProbe::kAbsent;
    }
    sockaddr_un address;
    // A file that is not a socket, or a path too long to address, counts as stale.
    if (!S_ISSOCK(info.st_mode) || !MakeAddress(path, address)) {
        return SocketProbe::kStale;
    }
    // Non-blocking, so a listener with a full backlog counts as live instead
    // of holding us up. Only a refused connection proves the file stale;
    // anything we cannot make sense of is left alone.
    platform::UniqueFd fd(socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Valid() &&
        connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        (errno == ECONNREFUSED || errno == ENOENT)) {
        return SocketProbe::kStale;
    }
    // This is also reached when the probe socket cannot be made, so that case leaves the file in
    // place.
    return SocketProbe::kLive;
}

}  // namespace velt::vboard
