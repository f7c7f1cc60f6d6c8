/*
 * Makes each kind of special file under a path the caller picks, and lists the kinds for tests to
 * go through. Each case of makeSpecialFile leaves its result in made, so a single check at the end
 * throws for all of them. The path must be free, since the calls fail on a name that already
 * exists.
 */
#include "tests/support/special_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

const std::vector<SpecialFileCase>& specialFileCases()
{
    static const std::vector<SpecialFileCase> cases = {
        {"fifo", SpecialFile::Fifo},
        {"dev-null", SpecialFile::NullDevice},
        {"dev-zero", SpecialFile::ZeroDevice},
        {"socket", SpecialFile::Socket},
        {"directory", SpecialFile::Directory},
    };
    return cases;
}

std::string makeSpecialFile(SpecialFile kind, const std::string& path)
{
    int made = -1;
    switch (kind) {
    case SpecialFile::Fifo:
        made = mkfifo(path.c_str(), 0600);
        break;
    case SpecialFile::NullDevice:
        made = symlink("/dev/null", path.c_str());
        break;
    case SpecialFile::ZeroDevice:
        made = symlink("/dev/zero", path.c_str());
        break;
    case SpecialFile::Directory:
        made = mkdir(path.c_str(), 0700);
        break;
    case SpecialFile::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must also hold the closing null, so a path as long as the array is refused:
        // with Linux's 108 bytes, 107 characters is the longest.
        if (path.size() >= sizeof address.sun_path)
            throw std::runtime_error("socket path too long: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // The socket file stays after the descriptor is closed.
        made = fd < 0 ? -1 : bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (fd >= 0)
            close(fd);
        break;
    }
    }
    if (made != 0)
        throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
    return path;
}
