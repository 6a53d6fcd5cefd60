/*
 * Checks how ParseCommandLine turns arguments into a CommandLine and when it throws UsageError
 * instead. Two tests run tables of argument lists, one accepted and one refused, and a third
 * changes the current folder to see a relative root resolved. The roots are real temporary
 * folders, because a root that does not exist is itself refused.
 */
#include "config/CommandLine.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vantrel;
using vantrel::test::TempDir;

namespace
{

TEST(CommandLine, OptionsTheAgentKnows)
{
    TempDir root;
    const std::string r = root.path().string();
    struct Case
    {
        std::vector<std::string> args;
        bool hasRoot, headless, check, help, version;
    };
    const Case cases[] = {
        {{}, false, false, false, false, false},
        {{"--root", r}, true, false, false, false, false},
        {{"--root=" + r, "--headless"}, true, true, false, false, false},
        {{"--check", "--root", r}, true, false, true, false, false},
        {{"-h"}, false, false, false, true, false},
        {{"--help"}, false, false, false, true, false},
        {{"--version"}, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        const CommandLine line = ParseCommandLine(c.args);
        // The first argument labels a failure; the empty list needs its own label because front()
        // requires an element.
        const std::string where = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(line.root.has_value(), c.hasRoot) << where;
        // The root is dereferenced only where the case expects one.
        if (c.hasRoot)
            EXPECT_EQ(*line.root, root.path()) << where;
        EXPECT_EQ(line.headless, c.headless) << where;
        EXPECT_EQ(line.check, c.check) << where;
        EXPECT_EQ(line.help, c.help) << where;
        EXPECT_EQ(line.version, c.version) << where;
    }
}

// Whatever is not understood is refused, never passed over: a mistyped --check must not start the
// agent for real, and a --root without its folder must not mean the default root.
TEST(CommandLine, WhatItDoesNotUnderstandIsAUsageError)
{
    TempDir root;
    const std::string r = root.path().string();
    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--chek", "--root", r}, "unknown option --chek"},
        {{"-x"}, "unknown option -x"},
        {{"--root"}, "--root needs a folder"},
        {{"--root="}, "--root needs a folder"},
        {{"--root", ""}, "--root needs a folder"},
        {{"--root", r, "extra"}, "unexpected argument extra"},
        {{"--root", r + "/nowhere"}, "no such folder"},
        {{"--root", r + "/file"}, "no such folder"},
    };
    // Makes the last case's path exist as a plain file, so that it is refused for not being a
    // folder rather than for being absent.
    vantrel::test::WriteFileBytes(root / "file", "");
    for (const auto& c : cases) {
        try {
            ParseCommandLine(c.args);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test.
            ADD_FAILURE() << "accepted: " << c.args.front();
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(UsageText().rfind("usage: vantrel [--root DIR] [--headless | --check]\n", 0), 0u);
}

// A relative root is made absolute from the current folder before anything uses it: the socket
// through which a second start reaches the first is named after it.
TEST(CommandLine, RelativeRootIsTakenFromTheCurrentFolder)
{
    TempDir parent;
    fs::create_directories(parent / "demo-root");
    const fs::path before = fs::current_path();
    fs::current_path(parent.path());
    const CommandLine line = ParseCommandLine({"--root", "./demo-root/"});
    // The current folder belongs to the whole process, so it is put back before the assertions,
    // where ASSERT_TRUE could leave the test early.
    fs::current_path(before);
    ASSERT_TRUE(line.root);
    EXPECT_TRUE(line.root->is_absolute());
    // Compares the folders themselves, not their spelling, so a temporary path that runs through a
    // link still matches. The spelling is checked separately below, since this test would accept a
    // leftover "/./".
    EXPECT_TRUE(fs::equivalent(*line.root, parent / "demo-root"));
    EXPECT_EQ(line.root->string().find("/./"), std::string::npos) << *line.root;
}

} // namespace
