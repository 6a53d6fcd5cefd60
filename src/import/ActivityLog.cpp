#include "import/ActivityLog.h"

#include "files/FileDescriptor.h"
#include "files/TemporaryFile.h"
#include "text/DatePattern.h"
#include "text/ServiceText.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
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
constexpr int kKeptNameAttempts = 100;
constexpr mode_t kDayFileMode = 0640; // the operators' group may read the day files, no one else

// Patterns of the log lines.
constexpr std::string_view kGroupStampPattern = "dd/MM/yyyy HH:mm:ss";
constexpr std::string_view kPlainStampPattern = "hh:mm:ss";

// A value that came from the service or the database, as a log line holds it: control bytes (an
// escape sequence would act on whoever reads the day file in a terminal) written \xNN, and no more
// than a message quotes.
std::string Shown(const std::string& value)
{
    return QuoteServiceText(value, '\0');
}

std::string Reason(int error)
{
    return std::strerror(error);
}

[[noreturn]] void ThrowWriteError(const std::filesystem::path& path, int error)
{
    throw std::runtime_error("Cannot create file \"" + path.string() + "\". " + Reason(error));
}

// Line breaks made uniform: a lone CR or a lone LF becomes CR LF. The text ends at the first NUL;
// other control bytes are written \xNN, as the agent writes them into its lines.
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
    return EscapeControlBytes(out);
}

// The day file's name with a mark before its extension: DESP20261216.kept-1.txt.
std::filesystem::path KeptName(const std::filesystem::path& path, int n)
{
    return path.parent_path() / (path.stem().string() + ".kept-" + std::to_string(n) + path.extension().string());
}

// Moves a day file that cannot be loaded out of the way under a name of its own, so that the next
// save neither replaces what it holds nor fails on it (a folder at its name). Gives the new name,
// or empty when it could not be moved (the reason in `error`).
std::filesystem::path KeepAside(const std::filesystem::path& path, std::string& error)
{
    for (int n = 1; n <= kKeptNameAttempts; ++n) {
        const std::filesystem::path kept = KeptName(path, n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
            return kept;
        if (errno != EEXIST) {
            error = Reason(errno);
            return {};
        }
    }
    error = Reason(EEXIST);
    return {};
}

// A day file that is not loaded, for a reason that says nothing about who put it there (too large,
// unreadable): it is kept under another name and the log starts empty.
[[noreturn]] void RefuseAndKeep(const std::filesystem::path& path, const std::string& why)
{
    std::string error;
    const std::filesystem::path kept = KeepAside(path, error);
    if (kept.empty())
        throw DayFileRefused("day file " + path.string() + " " + why + "; not loaded, and it could not be moved " +
                             "aside (" + error + "): the next save replaces it");
    throw DayFileRefused("day file " + path.string() + " " + why + "; not loaded, kept as " + kept.filename().string() +
                         " (the log starts empty)");
}

// Reads the whole file into bytes; false when there is no such file. The day files lie in a folder
// that every operator of the install may write: only a regular file with no other name is read,
// never what a symbolic or hard link planted there points at, and no more than maxBytes of it.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes, std::uint64_t maxBytes)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        if (errno == ELOOP)
            throw DayFileRefused("day file " + path.string() +
                                 " is a symbolic link; not read (the next save puts a day file in its place)");
        RefuseAndKeep(path, "cannot be read (" + Reason(errno) + ")");
    }
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0)
        RefuseAndKeep(path, "cannot be read (" + Reason(errno) + ")");
    if (S_ISDIR(st.st_mode))
        RefuseAndKeep(path, "cannot be read (" + Reason(EISDIR) + ")");
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        throw DayFileRefused("day file " + path.string() +
                             " is not a plain file of its own (a FIFO, a device, or a file with another name "
                             "too); not read (the next save puts a day file in its place)");
    const std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes (max_day_file_bytes)";
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        RefuseAndKeep(path, tooLarge);
    std::string content;
    content.reserve(static_cast<size_t>(st.st_size));
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RefuseAndKeep(path, "cannot be read (" + Reason(errno) + ")");
        }
        if (n == 0)
            break;
        if (content.size() + static_cast<size_t>(n) > maxBytes)
            RefuseAndKeep(path, tooLarge); // it grew while being read
        content.append(buffer, static_cast<size_t>(n));
    }
    bytes = std::move(content);
    return true;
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

void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode, FileMode rule)
{
    TemporaryFile file = CreateTemporaryFile(path, mode);
    if (file.fd.get() < 0)
        ThrowWriteError(path, errno);
    const std::filesystem::path temporary = file.path;
    int error = rule == FileMode::Exact && ::fchmod(file.fd.get(), mode) != 0 ? errno : 0;
    if (error == 0)
        error = WriteAll(file.fd.get(), bytes);
    if (error == 0 && ::fsync(file.fd.get()) != 0)
        error = errno;
    if (file.fd.close() != 0 && error == 0)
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
        const pid_t pid = TemporaryFileWriter(it->path().filename().string());
        if (pid == 0)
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
    written_ = Written{}; // the text on disk is no longer a part of it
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

void ActivityLog::LoadDayFile(const std::filesystem::path& folder, const DateTime& today, std::uint64_t maxBytes)
{
    std::string bytes;
    if (ReadWholeFile(folder / DayFileName(today), bytes, maxBytes))
        setText(NormalizeDayFileText(bytes));
}

void ActivityLog::SaveDayFile(const std::filesystem::path& folder, const DateTime& now) const
{
    if (text_.empty())
        return;
    // Named for the date of saving: the first save after midnight starts the new day's file.
    const std::filesystem::path path = folder / DayFileName(now);
    written_ = Written{};
    WriteFileAtomically(path, text_, kDayFileMode, FileMode::Exact);
    RememberWritten(path);
}

void ActivityLog::RememberWritten(const std::filesystem::path& path) const
{
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    written_ = Written{path, st.st_dev, st.st_ino, text_.size()};
}

void ActivityLog::AppendToDayFile(const std::filesystem::path& folder, const DateTime& now) const
{
    if (text_.empty())
        return;
    const std::filesystem::path path = folder / DayFileName(now);
    if (written_.path != path || written_.bytes > text_.size()) {
        SaveDayFile(folder, now);
        return;
    }
    // Opened without following a link or blocking on a FIFO; it must still be the file this log
    // wrote, alone under its name, and hold exactly what was written to it.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st = {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_dev != written_.device || st.st_ino != written_.inode ||
        static_cast<std::uint64_t>(st.st_size) != written_.bytes) {
        fd.close();
        SaveDayFile(folder, now);
        return;
    }
    const std::string_view added = std::string_view(text_).substr(written_.bytes);
    int error = WriteAll(fd.get(), added);
    if (error == 0 && ::fdatasync(fd.get()) != 0)
        error = errno;
    // A line that did not go whole (a full disk) is taken back: the file stays as it was.
    if (error != 0 && ::ftruncate(fd.get(), static_cast<off_t>(written_.bytes)) == 0)
        ::fdatasync(fd.get());
    if (fd.close() != 0 && error == 0)
        error = errno;
    if (error != 0) {
        written_ = Written{}; // the next save writes the file whole
        ThrowWriteError(path, error);
    }
    written_.bytes = text_.size();
}

std::string ActivityLog::CompletionLineGroup(const DateTime& now, const std::string& ficha, const std::string& plate,
                                             const std::string& docSsp, const std::string& docDesp,
                                             const std::string& store)
{
    return FormatDateTime(kGroupStampPattern, now) + ": " + "Transa\xE7\xE3o Completa. Ficha: " + Shown(ficha) +
           " Placa: " + Shown(plate) + " Desp.: " + Shown(docSsp) + " " + Shown(docDesp) + " Loja: " + Shown(store);
}

std::string ActivityLog::CompletionLinePlain(const DateTime& now, const std::string& ficha, const std::string& plate)
{
    return FormatDateTime(kPlainStampPattern, now) + "::.. Transa\xE7\xE3o Completa. Ficha nro.: " + Shown(ficha) +
           "  PLACA: " + Shown(plate);
}

std::string ActivityLog::FailureLine(const DateTime& now, const std::string& ficha)
{
    return FormatDateTime(kPlainStampPattern, now) + "::.. " +
           "Ocorreu um erro na Transa\xE7\xE3o. Transa\xE7\xE3o Cancelada. Ficha nro.: " + Shown(ficha);
}

} // namespace vantrel
