/*
 * Creates randomly named files beside their final path and recognises such names later. Building
 * and parsing rely on the same name format, so TemporaryNameFor and TemporaryFileWriter must
 * change together.
 */
#include "files/TemporaryFile.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/random.h>
#include <unistd.h>
#include <utility>

namespace vantrel
{

namespace
{

constexpr int kCreateAttempts = 100;

std::uint64_t RandomNumber()
{
    std::uint64_t number = 0;
    if (::getrandom(&number, sizeof number, 0) == static_cast<ssize_t>(sizeof number))
        return number;
    // Reached when getrandom fails or returns too few bytes; two 32-bit draws then fill the high
    // and low halves.
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

std::filesystem::path TemporaryNameFor(const std::filesystem::path& finalPath)
{
    return finalPath.parent_path() / ("." + finalPath.filename().string() + std::string(kTemporaryMark) +
                                      std::to_string(::getpid()) + "-" + std::to_string(RandomNumber()));
}

} // namespace

TemporaryFile CreateTemporaryFile(const std::filesystem::path& finalPath, mode_t mode)
{
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::filesystem::path path = TemporaryNameFor(finalPath);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return TemporaryFile{FileDescriptor(fd), std::move(path)};
        // Only a name collision is worth another random name; other errors, such as a missing
        // folder, end the attempts at once.
        if (errno != EEXIST)
            return TemporaryFile{FileDescriptor(), {}};
    }
    return TemporaryFile{FileDescriptor(), {}}; // errno: EEXIST
}

pid_t TemporaryFileWriter(std::string_view name)
{
    // The last mark counts, because the final name may contain one itself: ".a.tmp-b.tmp-12-7"
    // yields 12. A mark at position 0 means an empty final name and is rejected.
    const size_t mark = name.rfind(kTemporaryMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark == 0)
        return 0;
    const char* pidBegin = name.data() + mark + kTemporaryMark.size();
    const char* nameEnd = name.data() + name.size();
    pid_t pid = 0;
    const auto [pidEnd, pidError] = std::from_chars(pidBegin, nameEnd, pid);
    if (pidError != std::errc() || pidEnd == pidBegin || pidEnd == nameEnd || *pidEnd != '-' || pid <= 0)
        return 0;
    std::uint64_t random = 0;
    const auto [randomEnd, randomError] = std::from_chars(pidEnd + 1, nameEnd, random);
    // The digits must run to the very end, so ".a.tmp-12-7x" gives 0.
    if (randomError != std::errc() || randomEnd == pidEnd + 1 || randomEnd != nameEnd)
        return 0;
    return pid;
}

} // namespace vantrel
