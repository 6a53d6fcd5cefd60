#pragma once

// The activity log: lines separated by CR LF, only ever appended to, mirrored in a day file.
// The main window shows it; tests read it here.

#include "config/Settings.h"
#include "text/DateTime.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace vantrel
{

// Today's day file is something other than a file of its own (a link planted in the shared folder,
// a FIFO): it is not read. Saving replaces the name, never what it points at.
class DayFileRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class ActivityLog
{
public:
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }
    void setText(std::string text);

    // Adds the line on a line of its own; a log built only by the agent ends with CR LF.
    void AppendLogLine(const std::string& line);

    // If today's day file exists in folder, the log's text becomes its content
    // (line breaks made uniform, cut at the first NUL, control bytes written \xNN). Throws
    // DayFileRefused, the log unchanged, when it is not a regular file of its own (a symbolic link,
    // a hard link, a FIFO), and when it is larger than maxBytes or cannot be read: such a file is
    // first renamed DESPyyyyMMdd.kept-N.txt beside it, so that nothing it holds is lost.
    void LoadDayFile(const std::filesystem::path& folder, const DateTime& today,
                     std::uint64_t maxBytes = kDefaultMaxDayFileBytes);
    // If the log is not empty, writes it to the day file of `now`'s date, replacing it atomically
    // (temporary file beside it, then rename), mode 0640 whatever the umask, so that the next
    // operator's agent can read it. Throws std::runtime_error on
    // failure; the old file stays whole.
    void SaveDayFile(const std::filesystem::path& folder, const DateTime& now) const;
    // The lines added since the last save or append, appended to the day file of `now`'s date and
    // synced: a line costs its own bytes, not the whole file's. When the file is not the one this
    // log last wrote, as it left it (another date, replaced, grown or cut by someone else, a link),
    // the whole log is saved as SaveDayFile does. Throws std::runtime_error on failure.
    void AppendToDayFile(const std::filesystem::path& folder, const DateTime& now) const;

    // Called after every change of the text (the window refreshes its log control).
    std::function<void()> onChanged;

    // The three line forms.
    static std::string CompletionLineGroup(const DateTime& now, const std::string& ficha, const std::string& plate,
                                           const std::string& docSsp, const std::string& docDesp,
                                           const std::string& store);
    static std::string CompletionLinePlain(const DateTime& now, const std::string& ficha, const std::string& plate);
    static std::string FailureLine(const DateTime& now, const std::string& ficha);

private:
    // What the last save or append left on disk: the file (path, device, inode) and how many of the
    // text's bytes it holds. Kept by the const savers, as a cache of the disk's state.
    struct Written
    {
        std::filesystem::path path;
        dev_t device = 0;
        ino_t inode = 0;
        std::size_t bytes = 0;
    };
    mutable Written written_;
    void RememberWritten(const std::filesystem::path& path) const;
    std::string text_;
};

// Writes bytes to path through a temporary file in the same folder and a rename, so a failed
// write never leaves a truncated file, and a link planted at path is replaced, never followed.
// The file gets `mode` narrowed by the umask, or exactly `mode`. The temporary file's name is random,
// so that another user of a shared folder cannot take it first. Throws std::runtime_error naming the
// path and the reason.
enum class FileMode
{
    NarrowedByUmask,
    Exact,
};
void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0666,
                         FileMode rule = FileMode::NarrowedByUmask);

// Removes the temporary files that WriteFileAtomically left in folder when its process was killed
// before the rename (their names carry the writer's process id; only those of ended processes go).
// Best effort: a file that cannot be removed stays.
void RemoveStaleTemporaryFiles(const std::filesystem::path& folder);

} // namespace vantrel
