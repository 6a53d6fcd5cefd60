#include "import/ActivityLog.h"

#include "files/FileDescriptor.h"
#include "text/DatePattern.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel
{

namespace
{

constexpr std::string_view kLineBreak = "\r\n";
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kTemporaryNameAttempts = 100;
// Temporary files are named ".<name>" + kTemporaryMark + "<pid>-<n>".
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr mode_t kDayFileMode = 0640; // the operators' group may read the day files, no one else

// Patterns of the log lines.
constexpr std::string_view kGroupStampPattern = "dd/MM/yyyy HH:mm:ss";
constexpr std::string_view kPlainStampPattern = "hh:mm:ss";

std::string Reason(int error)
{
    return std::strerror(error);
}

[[noreturn]] void ThrowReadError(const std::filesystem::path& path, int error)
{
    throw std::runtime_error("Cannot open file \"" + path.string() + "\". " + Reason(error));
}

[[noreturn]] void ThrowWriteError(const std::filesystem::path& path, int error)
{
    throw std::runtime_error("Cannot create file \"" + path.string() + "\". " + Reason(error));
}

// Line breaks made uniform: a lone CR or a lone LF becomes CR LF. The text ends at the first NUL.
std::string NormalizeDayFileText(std::string_view bytes)
{
    const size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 32);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            out += kLineBreak;
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += kLineBreak;
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the whole file into bytes; false when there is no such file. The day files lie in a folder
// that every operator of the install may write: only a regular file with no other name is read,
// never what a symbolic or hard link planted there points at.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        if (errno == ELOOP)
            throw DayFileRefused("day file " + path.string() +
                                 " is a symbolic link; not read (the next save puts a day file in its place)");
        ThrowReadError(path, errno);
    }
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0)
        ThrowReadError(path, errno);
    if (S_ISDIR(st.st_mode))
        ThrowReadError(path, EISDIR);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        throw DayFileRefused("day file " + path.string() +
                             " is not a plain file of its own (a FIFO, a device, or a file with another name "
                             "too); not read (the next save puts a day file in its place)");
    std::string content;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowReadError(path, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    bytes = std::move(content);
    return true;
}

std::filesystem::path TemporaryNameFor(const std::filesystem::path& path)
{
    static std::atomic<unsigned> counter{0};
    const std::string name = "." + path.filename().string() + std::string(kTemporaryMark) + std::to_string(::getpid()) +
                             "-" + std::to_string(counter.fetch_add(1));
    return path.parent_path() / name;
}

// 0, or the error that stopped the write.
int WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Best effort: makes the rename itself durable. The new content is already complete on disk.
void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode)
{
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
        temporary = TemporaryNameFor(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            ThrowWriteError(path, errno);
    }
    if (fd < 0)
        ThrowWriteError(path, EEXIST);

    FileDescriptor file(fd);
    int error = WriteAll(file.get(), bytes);
    if (error == 0 && ::fsync(file.get()) != 0)
        error = errno;
    if (file.close() != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        ThrowWriteError(path, error);
    }
    SyncFolder(path.parent_path());
}

void RemoveStaleTemporaryFiles(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // As TemporaryNameFor spells them.
        const std::string name = it->path().filename().string();
        const size_t mark = name.rfind(kTemporaryMark);
        if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark == 0)
            continue;
        const char* pidBegin = name.data() + mark + kTemporaryMark.size();
        const char* nameEnd = name.data() + name.size();
        pid_t pid = 0;
        const auto [pidEnd, pidError] = std::from_chars(pidBegin, nameEnd, pid);
        if (pidError != std::errc() || pidEnd == pidBegin || pidEnd == nameEnd || *pidEnd != '-' || pid <= 0)
            continue;
        unsigned counter = 0;
        const auto [counterEnd, counterError] = std::from_chars(pidEnd + 1, nameEnd, counter);
        if (counterError != std::errc() || counterEnd == pidEnd + 1 || counterEnd != nameEnd)
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue; // its writer may still be at work
        std::error_code removeError;
        std::filesystem::remove(it->path(), removeError);
    }
}

void ActivityLog::setText(std::string text)
{
    text_ = std::move(text);
    if (onChanged)
        onChanged();
}

void ActivityLog::AppendLogLine(const std::string& line)
{
    if (text_.empty() || text_.back() == '\n' || text_.back() == '\r') {
        text_ += line;
        text_ += kLineBreak;
    } else {
        // A text loaded from a file whose last line had no line break.
        text_ += kLineBreak;
        text_ += line;
    }
    if (onChanged)
        onChanged();
}

void ActivityLog::LoadDayFile(const std::filesystem::path& folder, const DateTime& today)
{
    std::string bytes;
    if (ReadWholeFile(folder / DayFileName(today), bytes))
        setText(NormalizeDayFileText(bytes));
}

void ActivityLog::SaveDayFile(const std::filesystem::path& folder, const DateTime& now) const
{
    if (text_.empty())
        return;
    // Named for the date of saving: the first save after midnight starts the new day's file.
    WriteFileAtomically(folder / DayFileName(now), text_, kDayFileMode);
}

std::string ActivityLog::CompletionLineGroup(const DateTime& now, const std::string& ficha, const std::string& plate,
                                             const std::string& docSsp, const std::string& docDesp,
                                             const std::string& store)
{
    return FormatDateTime(kGroupStampPattern, now) + ": " + "Transa\xE7\xE3o Completa. Ficha: " + ficha +
           " Placa: " + plate + " Desp.: " + docSsp + " " + docDesp + " Loja: " + store;
}

std::string ActivityLog::CompletionLinePlain(const DateTime& now, const std::string& ficha, const std::string& plate)
{
    return FormatDateTime(kPlainStampPattern, now) + "::.. Transa\xE7\xE3o Completa. Ficha nro.: " + ficha +
           "  PLACA: " + plate;
}

std::string ActivityLog::FailureLine(const DateTime& now, const std::string& ficha)
{
    return FormatDateTime(kPlainStampPattern, now) + "::.. " +
           "Ocorreu um erro na Transa\xE7\xE3o. Transa\xE7\xE3o Cancelada. Ficha nro.: " + ficha;
}

} // namespace vantrel
