#pragma once

// The lock an agent holds on its root's TEMP folder for its whole run (src/gui/SingleInstance).

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace vantrel
{

// Whether an agent holds the lock of the root whose TEMP this is. Nothing is created and the lock
// is let go at once: a missing TEMP means no agent has run there. std::runtime_error when the
// folder exists but cannot be opened or tested.
inline bool AgentHoldsLock(const std::filesystem::path& tempDir)
{
    const std::string path = tempDir.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int error = errno;
    ::close(fd); // lets go of the lock when this took it
    if (!free && error != EWOULDBLOCK)
        throw std::runtime_error("cannot test the lock " + path + ": " + std::strerror(error));
    return !free;
}

} // namespace vantrel
