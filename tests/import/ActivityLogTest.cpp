#include "import/ActivityLog.h"

#include "text/DatePattern.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrel
{
namespace
{

namespace fs = std::filesystem;

const DateTime kDecember14{2025, 12, 14, 16, 20, 5, 0};

// A fresh folder of its own, removed with everything in it.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("vantrel-feedback-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- AppendLogLine ----

struct AppendCase
{
    std::string before;
    std::string after;
};

class AppendLogLineTest : public testing::TestWithParam<AppendCase>
{
};

TEST_P(AppendLogLineTest, TheNewLineStandsOnALineOfItsOwn)
{
    ActivityLog log;
    log.setText(GetParam().before);
    log.AppendLogLine("L");
    EXPECT_EQ(log.text(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Texts, AppendLogLineTest,
                         testing::Values(AppendCase{"", "L\r\n"}, AppendCase{"A\r\n", "A\r\nL\r\n"},
                                         // Loaded from a file whose last line had no line break.
                                         AppendCase{"A", "A\r\nL"}, AppendCase{"A\r\nB", "A\r\nB\r\nL"}));

TEST(ActivityLog, ALogBuiltByTheAgentEndsWithALineBreak)
{
    ActivityLog log;
    log.AppendLogLine("one");
    log.AppendLogLine("two");
    EXPECT_EQ(log.text(), "one\r\ntwo\r\n");
}

TEST(ActivityLog, AHandEditedLastLineKeepsTheLogWithoutAFinalBreak)
{
    ActivityLog log;
    log.setText("old");
    log.AppendLogLine("new1");
    log.AppendLogLine("new2");
    EXPECT_EQ(log.text(), "old\r\nnew1\r\nnew2");
}

TEST(ActivityLog, EveryChangeIsAnnounced)
{
    ScratchFolder folder;
    WriteBytes(folder.path() / DayFileName(kDecember14), "x\r\n");
    ActivityLog log;
    std::vector<std::string> seen;
    log.onChanged = [&] { seen.push_back(log.text()); };
    log.setText("a");
    log.AppendLogLine("b");
    log.LoadDayFile(folder.path(), kDecember14);
    log.LoadDayFile(folder.path(), DateTime::Date(2025, 12, 15)); // no such file: nothing changes
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a\r\nb", "x\r\n"}));
}

// ---- LoadDayFile ----

struct LoadCase
{
    std::string file;
    std::string text;
};

class LoadDayFileTest : public testing::TestWithParam<LoadCase>
{
};

TEST_P(LoadDayFileTest, LineBreaksMadeUniformAndTextCutAtNul)
{
    ScratchFolder folder;
    WriteBytes(folder.path() / "14250P20251214.txt", GetParam().file);
    ActivityLog log;
    log.setText("replaced\r\n");
    log.LoadDayFile(folder.path(), kDecember14);
    EXPECT_EQ(log.text(), GetParam().text);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Files, LoadDayFileTest,
    testing::Values(LoadCase{"a\r\nb\r\n", "a\r\nb\r\n"}, LoadCase{"a\rb\rc", "a\r\nb\r\nc"},
                    LoadCase{"a\nb\n", "a\r\nb\r\n"}, LoadCase{"a\r\n\rb\n\r\nc", "a\r\n\r\nb\r\n\r\nc"},
                    LoadCase{"a\n\rb", "a\r\n\r\nb"}, LoadCase{"\r\r\n\n", "\r\n\r\n\r\n"},
                    LoadCase{"a\r\nb\0c\r\n"s, "a\r\nb"}, LoadCase{"\0abc"s, ""}, LoadCase{"a\r\0\nb"s, "a\r\n"},
                    // Windows-1252 bytes pass unchanged.
                    LoadCase{"Transa\xE7\xE3o\r\n\xBF", "Transa\xE7\xE3o\r\n\xBF"}, LoadCase{"", ""},
                    // Control bytes written into a shared day file never reach a terminal raw.
                    LoadCase{"A\x1B[2JZ\r\n\x07\x7F\t\r\n", "A\\x1B[2JZ\r\n\\x07\\x7F\\x09\r\n"}));

TEST(ActivityLog, NoDayFileLeavesTheLogAsItWas)
{
    ScratchFolder folder;
    WriteBytes(folder.path() / DayFileName(DateTime::Date(2025, 12, 13)), "yesterday\r\n");
    ActivityLog log;
    log.setText("kept\r\n");
    log.LoadDayFile(folder.path(), kDecember14);
    EXPECT_EQ(log.text(), "kept\r\n");
    log.LoadDayFile(folder.path() / "missing", kDecember14);
    EXPECT_EQ(log.text(), "kept\r\n");
}

// A day file that cannot be loaded (too large, unreadable) is moved aside under a name of its own,
// so that nothing it holds is lost and the next save is not stopped by it; the log starts empty.
struct UnloadableCase
{
    const char* what;
    std::function<void(const fs::path&)> plant;
    const char* reason;
};

TEST(ActivityLog, ADayFileThatCannotBeLoadedIsKeptAsideNamingIt)
{
    constexpr std::uint64_t kBound = 64;
    const UnloadableCase cases[] = {
        {"larger than the bound", [](const fs::path& file) { WriteBytes(file, std::string(kBound + 1, 'x')); },
         "is larger than 64 bytes"},
        {"a folder, mode 000",
         [](const fs::path& file) {
             fs::create_directory(file);
             fs::permissions(file, fs::perms::none);
         },
         std::strerror(EISDIR)},
    };
    for (const UnloadableCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const fs::path file = folder.path() / DayFileName(kDecember14);
        const fs::path kept = folder.path() / "14250P20251214.kept-1.txt";
        WriteBytes(kept, "an earlier one\r\n");
        c.plant(file);
        ActivityLog log;
        try {
            log.LoadDayFile(folder.path(), kDecember14, kBound);
            FAIL() << "no error";
        } catch (const DayFileRefused& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("kept as 14250P20251214.kept-2.txt"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(log.empty());
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(ReadBytes(kept), "an earlier one\r\n") << "an earlier kept file stays as it was";
        EXPECT_TRUE(fs::exists(folder.path() / "14250P20251214.kept-2.txt"));
        log.AppendLogLine("today");
        log.SaveDayFile(folder.path(), kDecember14);
        EXPECT_EQ(ReadBytes(file), "today\r\n");
        fs::permissions(folder.path() / "14250P20251214.kept-2.txt", fs::perms::owner_all);
    }
}

// A file at the bound is loaded.
TEST(ActivityLog, ADayFileAtTheBoundIsLoaded)
{
    ScratchFolder folder;
    WriteBytes(folder.path() / DayFileName(kDecember14), std::string(64, 'x'));
    ActivityLog log;
    log.LoadDayFile(folder.path(), kDecember14, 64);
    EXPECT_EQ(log.text(), std::string(64, 'x'));
}

// ---- SaveDayFile ----

TEST(ActivityLog, AnEmptyLogWritesNoFile)
{
    ScratchFolder folder;
    ActivityLog log;
    log.SaveDayFile(folder.path(), kDecember14);
    EXPECT_TRUE(Entries(folder.path()).empty());
    // Not even a missing folder is noticed.
    EXPECT_NO_THROW(log.SaveDayFile(folder.path() / "missing", kDecember14));
}

TEST(ActivityLog, SavesTheTextsExactBytesUnderTheDatesName)
{
    ScratchFolder folder;
    ActivityLog log;
    log.setText("old line");
    log.AppendLogLine(ActivityLog::CompletionLinePlain(kDecember14, "4711", "ABC1D23"));
    log.SaveDayFile(folder.path(), kDecember14);
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"14250P20251214.txt"});
    EXPECT_EQ(ReadBytes(folder.path() / "14250P20251214.txt"),
              "old line\r\n16:20:05::.. Transa\xE7\xE3o Completa. Ficha nro.: 4711  PLACA: ABC1D23");
}

// The next operator's agent reads the day file: it is 0640 whatever the umask of the one that wrote it.
TEST(ActivityLog, TheDayFileIsReadableByTheGroupWhateverTheUmask)
{
    for (const mode_t mask : {mode_t{077}, mode_t{0}, mode_t{022}}) {
        ScratchFolder folder;
        const mode_t previous = ::umask(mask);
        ActivityLog log;
        log.AppendLogLine("a");
        log.SaveDayFile(folder.path(), kDecember14);
        ::umask(previous);
        struct stat st
        {
        };
        ASSERT_EQ(::stat((folder.path() / DayFileName(kDecember14)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "umask " << mask;
    }
}

// Another user of the shared folder who creates the names the agent's next temporary files would
// have (they hold its process id, which anyone can see) cannot stop it saving.
TEST(ActivityLog, TemporaryNamesTakenFirstDoNotStopTheSave)
{
    ScratchFolder folder;
    const std::string prefix = "." + DayFileName(kDecember14) + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int n = 0; n < 3000; ++n)
        WriteBytes(folder.path() / (prefix + std::to_string(n)), "taken");
    ActivityLog log;
    log.AppendLogLine("a");
    ASSERT_NO_THROW(log.SaveDayFile(folder.path(), kDecember14));
    EXPECT_EQ(ReadBytes(folder.path() / DayFileName(kDecember14)), "a\r\n");
}

TEST(ActivityLog, SavingReplacesALongerFileWhole)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / DayFileName(kDecember14);
    WriteBytes(file, std::string(1000, 'x'));
    ActivityLog log;
    log.setText("short\r\n");
    log.SaveDayFile(folder.path(), kDecember14);
    EXPECT_EQ(ReadBytes(file), "short\r\n");
    EXPECT_EQ(Entries(folder.path()).size(), 1u);
}

// ---- AppendToDayFile ----

ino_t Inode(const fs::path& file)
{
    struct stat st = {};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A line costs its own bytes: the file the log wrote is appended to in place (same inode), not
// written again whole. When the file is no longer what the log left (someone replaced or grew it,
// a link stands at its name, the date changed), the whole log is saved atomically instead.
TEST(ActivityLog, AppendingALineAddsItToTheFileTheLogWrote)
{
    const struct
    {
        const char* name;
        std::function<void(const fs::path& file)> meddle;
        bool inPlace;
    } cases[] = {
        {"untouched", nullptr, true},
        {"replaced",
         [](const fs::path& file) {
             WriteBytes(file.parent_path() / "new", "a\r\n");
             fs::rename(file.parent_path() / "new", file);
         },
         false},
        {"grown", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "other\r\n"; }, false},
        {"hard link", [](const fs::path& file) { fs::create_hard_link(file, file.parent_path() / "elsewhere"); },
         false},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        const fs::path file = folder.path() / DayFileName(kDecember14);
        ActivityLog log;
        log.AppendLogLine("a");
        log.AppendToDayFile(folder.path(), kDecember14); // the first: saved whole
        const ino_t first = Inode(file);
        if (c.meddle)
            c.meddle(file);
        const ino_t before = Inode(file);
        log.AppendLogLine("b");
        log.AppendToDayFile(folder.path(), kDecember14);
        log.AppendLogLine("c");
        log.AppendToDayFile(folder.path(), kDecember14);
        EXPECT_EQ(ReadBytes(file), "a\r\nb\r\nc\r\n") << c.name;
        // (A freed inode number may be given again, so only what was still in use is compared.)
        if (c.inPlace)
            EXPECT_EQ(Inode(file), first) << c.name << ": appended in place";
        else
            EXPECT_NE(Inode(file), before) << c.name << ": saved whole under a new inode";
        struct stat st = {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
    }
}

TEST(ActivityLog, AppendingAfterMidnightStartsTheNewDaysFileWhole)
{
    ScratchFolder folder;
    ActivityLog log;
    log.AppendLogLine("before midnight");
    log.AppendToDayFile(folder.path(), DateTime{2025, 12, 14, 23, 59, 30, 0});
    log.AppendLogLine("after midnight");
    log.AppendToDayFile(folder.path(), DateTime{2025, 12, 15, 0, 0, 20, 0});
    EXPECT_EQ(ReadBytes(folder.path() / "14250P20251214.txt"), "before midnight\r\n");
    EXPECT_EQ(ReadBytes(folder.path() / "15250P20251215.txt"), "before midnight\r\nafter midnight\r\n");
}

TEST(ActivityLog, RestartOnTheSameDayContinuesTheFile)
{
    ScratchFolder folder;
    ActivityLog first;
    first.AppendLogLine("a");
    first.SaveDayFile(folder.path(), kDecember14);

    ActivityLog second;
    second.LoadDayFile(folder.path(), DateTime::Date(2025, 12, 14));
    second.AppendLogLine("b");
    second.SaveDayFile(folder.path(), DateTime{2025, 12, 14, 23, 0, 0, 0});
    EXPECT_EQ(ReadBytes(folder.path() / "14250P20251214.txt"), "a\r\nb\r\n");
}

TEST(ActivityLog, TheFirstSaveAfterMidnightStartsTheNewDaysFileWithYesterdaysLines)
{
    ScratchFolder folder;
    ActivityLog log;
    log.AppendLogLine("before midnight");
    log.SaveDayFile(folder.path(), DateTime{2025, 12, 14, 23, 59, 30, 0});
    log.AppendLogLine("after midnight");
    log.SaveDayFile(folder.path(), DateTime{2025, 12, 15, 0, 0, 20, 0});

    EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"14250P20251214.txt", "15250P20251215.txt"}));
    EXPECT_EQ(ReadBytes(folder.path() / "14250P20251214.txt"), "before midnight\r\n");
    EXPECT_EQ(ReadBytes(folder.path() / "15250P20251215.txt"), "before midnight\r\nafter midnight\r\n");
}

// ---- WriteFileAtomically ----

// Lowers the largest file this process may write, so that a write fails part-way (also as root).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(WriteFileAtomically, AWriteThatFailsPartWayKeepsTheOldFileWhole)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / DayFileName(kDecember14);
    const std::string old = "old line 1\r\nold line 2\r\n";
    WriteBytes(file, old);
    ActivityLog log;
    log.setText(std::string(4096, 'n'));
    {
        FileSizeLimit limit(100);
        try {
            log.SaveDayFile(folder.path(), kDecember14);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::strerror(EFBIG)), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadBytes(file), old);
    // No temporary file left behind.
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{file.filename().string()});
}

TEST(WriteFileAtomically, AMissingFolderThrowsNamingThePathAndTheReason)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "missing" / "f.txt";
    try {
        WriteFileAtomically(file, "x");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
    }
}

TEST(WriteFileAtomically, ANameTakenByAFolderThrowsAndLeavesIt)
{
    ScratchFolder folder;
    const fs::path taken = folder.path() / "day.txt";
    fs::create_directory(taken);
    WriteBytes(taken / "inside", "kept");
    EXPECT_THROW(WriteFileAtomically(taken, "x"), std::runtime_error);
    EXPECT_EQ(ReadBytes(taken / "inside"), "kept");
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"day.txt"});
}

TEST(WriteFileAtomically, WritesExactBytesAndReplaces)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "f.txt";
    const std::string bytes = "\xEF\xBB\xBF\0\r\n\xE7"s; // written as given, nothing added or removed
    WriteFileAtomically(file, bytes);
    EXPECT_EQ(ReadBytes(file), bytes);
    WriteFileAtomically(file, "");
    EXPECT_EQ(ReadBytes(file), "");
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"f.txt"});
}

TEST(WriteFileAtomically, TemporariesOfEndedWritersAreRemovedOthersKept)
{
    ScratchFolder folder;
    const fs::path& dir = folder.path();
    const pid_t ended = 999999999; // above any pid_max: no such process
    const std::string mine = std::to_string(::getpid());
    const std::vector<std::string> stale = {".14250P20251214.txt.tmp-" + std::to_string(ended) + "-0",
                                            ".x.tmp-" + std::to_string(ended) + "-17"};
    const std::vector<std::string> kept = {".14250P20251214.txt.tmp-" + mine + "-3", // a writer that still runs
                                           "14250P20251214.txt",                     // the day file itself
                                           "a.tmp-" + std::to_string(ended) + "-0",  // not hidden: not ours
                                           ".x.tmp-" + std::to_string(ended),        // no counter
                                           ".x.tmp-" + std::to_string(ended) + "-1b",
                                           ".x.tmp--5-0",
                                           ".notes"};
    for (const auto& name : stale)
        WriteBytes(dir / name, "partial");
    for (const auto& name : kept)
        WriteBytes(dir / name, "keep");
    RemoveStaleTemporaryFiles(dir);
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    RemoveStaleTemporaryFiles(dir / "missing"); // no folder: nothing to do, no error
}

// ---- The three line forms ----

struct LineCase
{
    std::string built;
    std::string expected;
};

TEST(ActivityLog, LineFormsByteExact)
{
    const DateTime morning{2009, 3, 5, 7, 8, 9, 0};
    const std::vector<LineCase> cases = {
        {ActivityLog::CompletionLinePlain(kDecember14, "4711", "ABC1D23"),
         "16:20:05::.. Transa\xE7\xE3o Completa. Ficha nro.: 4711  PLACA: ABC1D23"},
        {ActivityLog::CompletionLineGroup(kDecember14, "4711", "ABC1D23", "88", "91", "CENTRO"),
         "14/12/2025 16:20:05: Transa\xE7\xE3o Completa. Ficha: 4711 Placa: ABC1D23 Desp.: 88 91 Loja: CENTRO"},
        {ActivityLog::FailureLine(DateTime{2025, 12, 14, 16, 21, 40, 0}, "4712"),
         "16:21:40::.. Ocorreu um erro na Transa\xE7\xE3o. Transa\xE7\xE3o Cancelada. Ficha nro.: 4712"},
        // Two-digit fields keep their zeros; empty values leave their blanks.
        {ActivityLog::CompletionLinePlain(morning, "1", ""),
         "07:08:09::.. Transa\xE7\xE3o Completa. Ficha nro.: 1  PLACA: "},
        {ActivityLog::CompletionLineGroup(morning, "1", "P", "", "", ""),
         "05/03/2009 07:08:09: Transa\xE7\xE3o Completa. Ficha: 1 Placa: P Desp.:   Loja: "},
        {ActivityLog::FailureLine(morning, "99"),
         "07:08:09::.. Ocorreu um erro na Transa\xE7\xE3o. Transa\xE7\xE3o Cancelada. Ficha nro.: 99"},
        // What came from the service never reaches the file raw: control bytes (an escape sequence
        // would clear the screen of whoever reads the day file in a terminal) are written \xNN, a
        // line break cannot start a forged line, and a value is cut after 200 bytes.
        {ActivityLog::CompletionLinePlain(kDecember14, "4711", "A\x1B[2JZ"),
         "16:20:05::.. Transa\xE7\xE3o Completa. Ficha nro.: 4711  PLACA: A\\x1B[2JZ"},
        {ActivityLog::CompletionLineGroup(kDecember14, "4711", "A\r\nB", "8\x07", "9", "LOJA\x7F"),
         "14/12/2025 16:20:05: Transa\xE7\xE3o Completa. Ficha: 4711 Placa: A\\x0D\\x0AB Desp.: 8\\x07 9 "
         "Loja: LOJA\\x7F"},
        {ActivityLog::FailureLine(morning, std::string(300, '9')),
         "07:08:09::.. Ocorreu um erro na Transa\xE7\xE3o. Transa\xE7\xE3o Cancelada. Ficha nro.: " +
             std::string(200, '9') + "... (300 bytes)"},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(c.built, c.expected);
}

TEST(ActivityLog, LinesAtTheClocksTimeGoIntoTheDayFile)
{
    ScratchFolder folder;
    ScopedClock clock(DateTime{2025, 12, 14, 9, 5, 1, 0});
    ActivityLog log;
    log.AppendLogLine(ActivityLog::CompletionLinePlain(Now(), "10", "AAA0A00"));
    log.AppendLogLine(ActivityLog::FailureLine(Now(), "11"));
    log.SaveDayFile(folder.path(), Now());
    EXPECT_EQ(ReadBytes(folder.path() / "14250P20251214.txt"),
              "09:05:01::.. Transa\xE7\xE3o Completa. Ficha nro.: 10  PLACA: AAA0A00\r\n"
              "09:05:01::.. Ocorreu um erro na Transa\xE7\xE3o. Transa\xE7\xE3o Cancelada. Ficha nro.: 11\r\n");
}

} // namespace
} // namespace vantrel

namespace vantrel
{
namespace
{

// The day files' folder is shared by the operators of an install: a link, a FIFO or a second name
// of another file at today's name is not read (the log is left as it was), and saving puts a day
// file of the agent's own in its place without touching what it pointed at.
TEST(ActivityLog, WhatIsNoDayFileOfItsOwnIsNotReadAndIsReplacedBySaving)
{
    const std::function<void(const fs::path& day, const fs::path& victim)> plant[] = {
        [](const fs::path& day, const fs::path& victim) { fs::create_symlink(victim, day); },
        [](const fs::path& day, const fs::path& victim) { fs::create_hard_link(victim, day); },
        [](const fs::path& day, const fs::path&) { ASSERT_EQ(::mkfifo(day.c_str(), 0666), 0); },
    };
    for (const auto& planted : plant) {
        ScratchFolder folder;
        const fs::path victim = folder.path() / "private.txt";
        WriteBytes(victim, "private of another user");
        const fs::path day = folder.path() / DayFileName(kDecember14);
        planted(day, victim);
        ActivityLog log;
        log.setText("kept\r\n");
        EXPECT_THROW(log.LoadDayFile(folder.path(), kDecember14), DayFileRefused);
        EXPECT_EQ(log.text(), "kept\r\n");
        log.SaveDayFile(folder.path(), kDecember14);
        EXPECT_EQ(ReadBytes(victim), "private of another user");
        EXPECT_FALSE(fs::is_symlink(day));
        EXPECT_EQ(ReadBytes(day), "kept\r\n");
    }
}

// Day files hold fichas and plates: the operators' group may read them, nobody else, whatever the umask.
TEST(ActivityLog, DayFilesAreReadableByTheGroupAtMost)
{
    ScratchFolder folder;
    const mode_t old = ::umask(0);
    ActivityLog log;
    log.setText("x\r\n");
    log.SaveDayFile(folder.path(), kDecember14);
    ::umask(old);
    struct stat st
    {
    };
    ASSERT_EQ(::stat((folder.path() / DayFileName(kDecember14)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

} // namespace
} // namespace vantrel
