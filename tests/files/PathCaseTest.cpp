/*
 * Tests FindPathIgnoringCase and ExistsIgnoringCase, which look a path up whatever the letter case
 * of its parts, and FileDescriptor, which owns an open descriptor. Each test builds its own files
 * under a TempDir, then compares the answers with the spellings on disk or, for descriptors, with
 * what the kernel reports.
 */
#include "files/PathCase.h"

#include "files/FileDescriptor.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace vantrel
{
namespace
{

using test::TempDir;
using test::WriteFileBytes;

TEST(PathCase, EachComponentFoundWhateverItsLetterCase)
{
    TempDir root;
    fs::create_directories(root / "Config" / "sub");
    WriteFileBytes(root / "Config" / "sub" / "IP.CFG", "x");
    WriteFileBytes(root / "Config" / "exact.cfg", "a");
    // This needs a file system that tells case apart; on another, this write would land in
    // exact.cfg and the exact-spelling cases would prove nothing.
    WriteFileBytes(root / "Config" / "EXACT.cfg", "b");
    const struct
    {
        const char* relative;
        fs::path expected;
    } cases[] = {
        {"config/SUB/ip.cfg", root / "Config" / "sub" / "IP.CFG"},
        {"Config/sub/IP.CFG", root / "Config" / "sub" / "IP.CFG"},
        // The exact spelling wins over another that differs only in case.
        {"Config/EXACT.cfg", root / "Config" / "EXACT.cfg"},
        {"Config/exact.cfg", root / "Config" / "exact.cfg"},
        // A part that matches nothing is kept as spelled, under the parts found before it.
        {"config/none.cfg", root / "Config" / "none.cfg"},
        {"other/x.cfg", root / "other" / "x.cfg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindPathIgnoringCase(root.path(), c.relative), c.expected) << c.relative;
}

TEST(PathCase, ExistenceLookedUpAnewEachTime)
{
    TempDir root;
    const fs::path file = root / "grupo_dravo.cfg";
    EXPECT_FALSE(ExistsIgnoringCase(file));
    // The same path is asked about before, during and after the file's life, so a remembered
    // answer would fail here or after the removal.
    WriteFileBytes(root / "GRUPO_DRAVO.CFG", "");
    EXPECT_TRUE(ExistsIgnoringCase(file));
    fs::remove(root / "GRUPO_DRAVO.CFG");
    EXPECT_FALSE(ExistsIgnoringCase(file));
}

TEST(FileDescriptor, ClosedOnceWhetherByScopeOrByClose)
{
    TempDir root;
    WriteFileBytes(root / "f", "x");
    int raw = -1;
    {
        FileDescriptor fd(::open((root / "f").c_str(), O_RDONLY | O_CLOEXEC));
        raw = fd.get();
        ASSERT_GE(raw, 0);
        FileDescriptor moved(std::move(fd));
        EXPECT_EQ(fd.get(), -1);
        EXPECT_EQ(moved.get(), raw);
    }
    // Asked before the next open(), which hands out the lowest free number and could make raw
    // valid again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1); // closed at the end of the scope
    FileDescriptor fd(::open((root / "f").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(fd.close(), 0);
    EXPECT_EQ(fd.get(), -1);
}

} // namespace
} // namespace vantrel
