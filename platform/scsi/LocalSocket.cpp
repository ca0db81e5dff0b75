/*
 * Sets up Unix-domain stream sockets that listen on a file path. The path is first turned into a
 * socket address; then the folder is prepared and any old file removed before the bind, which
 * would fail on an existing file.
 */
#include "platform/scsi/LocalSocket.h"

#include "platform/win32/LastError.h"
#include "platform/dataroot/DataRoot.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

namespace hd::scsi {

bool FillAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // Equality is refused too, since the terminating zero needs a byte: with a 108-byte sun_path
    // the longest path taken is 107 bytes.
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

int ListenOnPath(const std::filesystem::path& path)
{
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        SetLastError(ERROR_INVALID_NAME);
        return -1;
    }
    hd::MakePrivateFolders(path.parent_path());
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(win32::ErrorFromErrno(errno));
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        SetLastError(win32::ErrorFromErrno(errno));
        ::close(fd);
        return -1;
    }
    hd::MakePrivate(path); // the owner's alone, whatever the umask
    return fd;
}

} // namespace hd::scsi
