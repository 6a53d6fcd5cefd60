#include "service/AnswerText.h"

#include "support/AnswerBuilder.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vantrel
{
namespace
{

using namespace std::string_literals;

TEST(KeyTest, KeysAreTheNameBetweenDelimiters)
{
    EXPECT_EQ(Key("CODIGO_RETORNO"), "\xBF" + std::string("CODIGO_RETORNO") + "\xBF");
    EXPECT_EQ(IndexedKey("LRFICHA", 3), "\xBFLRFICHA3\xBF");
    EXPECT_EQ(IndexedKey("LVDESCRICAO", 12), "\xBFLVDESCRICAO12\xBF");
}

struct LookupCase
{
    const char* what;
    std::string key;
    std::string text;
    std::string expected;
};

// One table for the lookup rules. Two rules differ from a literal reading of the old algorithm on
// purpose: the end of the text ends a last line that has no line break, and a key whose own line
// has no "=" has no value (it never yields its own line nor a value from a later line).
const LookupCase kLookupCases[] = {
    {"value before a line break", "¿CODIGO_RETORNO¿", "¿CODIGO_RETORNO¿=000\r\n", "000"},
    {"blanks around the value are removed", "¿SSP¿", "¿SSP¿=  00123  \r\n", "00123"},
    {"inner blanks are kept", "¿A¿", "¿A¿= a  b \r\n", "a  b"},
    {"a value may hold '='", "¿LROBSERVACAO¿", "¿LROBSERVACAO¿=a=b\r\n", "a=b"},
    {"an absent key yields nothing", "¿QUANTIDADE_PROC¿", "¿SSP¿=00123\r\n", ""},
    {"empty text", "¿SSP¿", "", ""},
    {"empty key", "", "¿SSP¿=00123\r\n", ""},
    {"last line without a line break ends at the end of the text", "¿B¿", "¿A¿=1\r\n¿B¿=2", "2"},
    {"last line with a line break", "¿B¿", "¿A¿=1\r\n¿B¿=2\r\n", "2"},
    {"whole text is one line without a break", "¿SSP¿", "¿SSP¿= 00123 ", "00123"},
    {"a line without '=' has no value, though a later line has one", "¿XYZ¿", "¿XYZ¿abc\r\n¿B¿=2\r\n", ""},
    {"a key with no '=' anywhere after it yields nothing, not its own line", "¿XYZ¿", "¿A¿=1\r\n¿XYZ¿abc\r\n", ""},
    {"a key at the very end of the text", "¿B¿", "¿A¿=1\r\n¿B¿", ""},
    {"an empty value does not reach into the next line", "¿A¿", "¿A¿=\r\n¿B¿=2\r\n", ""},
    {"a value of blanks and control bytes is empty", "¿A¿", "¿A¿= \t\x01 \r\n", ""},
    {"the first of two occurrences counts", "¿A¿", "¿A¿=first\r\n¿A¿=second\r\n", "first"},
    {"a key met first inside another value is read there", "¿B¿", "¿A¿=x¿B¿y=z\r\n¿B¿=2\r\n", "z"},
    {"lookups are case-sensitive", "¿codigo_tr¿", "¿CODIGO_TR¿=250\r\n", ""},
    {"item 1 does not match inside item 10", "¿LRFICHA1¿", "¿LRFICHA10¿=X\r\n¿LRFICHA1¿=Y\r\n", "Y"},
    {"a line feed alone ends the line", "¿A¿", "¿A¿=1\n¿B¿=2\n", "1"},
    {"Windows-1252 bytes pass unchanged", "¿PRONOME¿", "¿PRONOME¿=JO\xC3O DA CONCEI\xC7\xC3O\r\n",
     "JO\xC3O DA CONCEI\xC7\xC3O"},
};

TEST(LookupKeyTest, Table)
{
    for (const LookupCase& c : kLookupCases) {
        EXPECT_EQ(LookupKey(test::SpelledAnswer(c.key), test::SpelledAnswer(c.text)), c.expected) << c.what;
    }
}

TEST(LookupKeyTest, NeverReadsBeyondTheView)
{
    // The text handed over is a window on a longer buffer: the bytes after it must not count.
    const std::string buffer = test::SpelledAnswer("¿A¿=12¿B¿=tail\r\n");
    const std::string_view firstPart = std::string_view(buffer).substr(0, 6); // "¿A¿=12"
    EXPECT_EQ(LookupKey(Key("A"), firstPart), "12");
    EXPECT_EQ(LookupKey(Key("B"), std::string_view(buffer).substr(0, 10)), "");
}

struct SearchCase
{
    std::string needle;
    std::string text;
    int offset;
    int expected;
};

TEST(SearchFromTest, Table)
{
    const SearchCase cases[] = {
        {"ab", "", 1, 0},           {"", "abc", 1, 0},           {"a", "abc", 4, 0},
        {"a", "abc", 100, 0},       {"ab", "abxx", 1, 1},        {"ab", "xxabxxxxab", 4, 9},
        {"ab", "xxabxxxxab", 3, 3}, {"ab", "xxabxxxxab", 10, 0}, // only "b" is left from the offset on
        {"abcd", "abc", 1, 0},      {"abc", "abcab", 2, 0},      {"aab", "aaab", 1, 2},
        {"b", "abc", 0, 2},         {"c", "abc", 3, 3},          {"\0x"s, "a\0xb"s, 1, 2},
    };
    for (const SearchCase& c : cases) {
        EXPECT_EQ(SearchFrom(c.needle, c.text, c.offset), c.expected)
            << "needle '" << c.needle << "' in '" << c.text << "' from " << c.offset;
    }
}

TEST(StripPunctuationTest, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"12.345/67-8", "12345678"},
        {"//", ""},
        {"(A-1) B_2 #3", "A1B23"},
        {"10/05/2009", "10052009"},
        {"", ""},
        {".-/\\|,[]()*_ #", ""},
        {"a\\b|c,d[e]f*g", "abcdefg"},
        {"S\xC3O-PAULO", "S\xC3OPAULO"},
        {"a\tb:c;d", "a\tb:c;d"}, // only the fourteen characters go
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(StripPunctuation(text), expected) << text;
    }
}

TEST(NormalizeLineBreaksTest, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb", "a\r\nb"},
        {"a\rb", "a\r\nb"},
        {"a\nb", "a\r\nb"},
        {"a\r\r\nb", "a\r\n\r\nb"},
        {"a\n\rb", "a\r\n\r\nb"},
        {"a\r", "a\r\n"},
        {"a", "a"},
        {"", ""},
        {"a\0b\r\n"s, "a"},
        {"\0abc"s, ""},
        {test::SpelledAnswer("¿A¿=1\n\n"), test::SpelledAnswer("¿A¿=1\r\n\r\n")},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(NormalizeLineBreaks(bytes), expected);
    }
}

class LoadAnswerTest : public ::testing::Test
{
protected:
    test::TempDir dir_;
    std::filesystem::path file_ = dir_ / "vantrel.tmp";
    std::string holder_ = "previous answer";
};

TEST_F(LoadAnswerTest, FileHoldsTheExactBodyAndTheHolderTheUniformText)
{
    const std::string body = test::SpelledAnswer("¿A¿=1\r¿B¿=S\xC3O\n¿C¿=3\0¿D¿=4\r\n"s);
    LoadAnswer(body, file_, holder_);
    EXPECT_EQ(test::ReadFileBytes(file_), body);
    EXPECT_EQ(holder_, test::SpelledAnswer("¿A¿=1\r\n¿B¿=S\xC3O\r\n¿C¿=3"));
}

TEST_F(LoadAnswerTest, AnyKindOfLineBreakReadsTheSame)
{
    const char* bodies[] = {"¿A¿=1\r\n¿B¿=2\r\n¿C¿=3", "¿A¿=1\r¿B¿=2\r¿C¿=3", "¿A¿=1\n¿B¿=2\n¿C¿=3"};
    for (const char* body : bodies) {
        LoadAnswer(test::SpelledAnswer(body), file_, holder_);
        EXPECT_EQ(LookupKey(Key("A"), holder_), "1");
        EXPECT_EQ(LookupKey(Key("B"), holder_), "2");
        EXPECT_EQ(LookupKey(Key("C"), holder_), "3");
        EXPECT_EQ(holder_, test::SpelledAnswer("¿A¿=1\r\n¿B¿=2\r\n¿C¿=3"));
    }
}

TEST_F(LoadAnswerTest, KeysAfterANulAreAbsent)
{
    LoadAnswer(test::SpelledAnswer("¿A¿=1\r\n\0¿B¿=2\r\n"s), file_, holder_);
    EXPECT_EQ(LookupKey(Key("A"), holder_), "1");
    EXPECT_EQ(LookupKey(Key("B"), holder_), "");
}

TEST_F(LoadAnswerTest, ALongerEarlierFileLeavesNothingBehind)
{
    LoadAnswer(std::string(10000, 'x') + test::SpelledAnswer("¿OLD¿=1"), file_, holder_);
    LoadAnswer(test::SpelledAnswer("¿NEW¿=2"), file_, holder_);
    EXPECT_EQ(holder_, test::SpelledAnswer("¿NEW¿=2"));
    EXPECT_EQ(LookupKey(Key("OLD"), holder_), "");
}

TEST_F(LoadAnswerTest, EmptyBodyGivesEmptyText)
{
    LoadAnswer("", file_, holder_);
    EXPECT_EQ(holder_, "");
    EXPECT_TRUE(std::filesystem::exists(file_));
}

TEST_F(LoadAnswerTest, MissingFolderIsAnErrorNamingTheFile)
{
    const std::filesystem::path missing = dir_ / "TEMP" / "vantrel.tmp";
    try {
        LoadAnswer(test::SpelledAnswer("¿A¿=1"), missing, holder_);
        FAIL() << "no error for a missing folder";
    } catch (const ResponseFileError& error) {
        const std::string message = error.what();
        // The poll answer's failure reaches the error report: in the operator's language.
        EXPECT_EQ(message.rfind("Não foi possível criar o arquivo de resposta " + missing.string() + ": ", 0), 0u)
            << message;
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
    EXPECT_EQ(holder_, "previous answer"); // a failed load leaves the holder as it was
}

TEST_F(LoadAnswerTest, AFolderInThePlaceOfTheFileIsAnError)
{
    std::filesystem::create_directories(file_);
    std::filesystem::create_directories(file_ / "inside"); // not empty, so it cannot be deleted either
    EXPECT_THROW(LoadAnswer("x", file_, holder_), ResponseFileError);
    EXPECT_EQ(holder_, "previous answer");
}

// TEMP may be shared by the operators of an install: what stands at the name (a link to another
// user's file, a FIFO) is removed, never written or read through; the file is made new, for its
// owner alone, and what is read back is what was written.
TEST_F(LoadAnswerTest, WhatStandsAtTheNameIsReplacedNeverFollowed)
{
    const std::filesystem::path victim = dir_ / "victim";
    test::WriteFileBytes(victim, "echo mine\n");
    const std::function<void()> plant[] = {
        [&] { std::filesystem::create_symlink(victim, file_); },
        [&] { std::filesystem::create_symlink(dir_ / "nowhere", file_); },
        [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0666), 0); },
        [&] { std::filesystem::create_hard_link(victim, file_); },
    };
    for (const auto& planted : plant) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        planted();
        LoadAnswer(test::AnswerText({{"A", "1"}}), file_, holder_);
        EXPECT_EQ(test::ReadFileBytes(victim), "echo mine\n");
        EXPECT_FALSE(std::filesystem::is_symlink(file_));
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(LookupKey(Key("A"), holder_), "1");
    }
}

TEST_F(LoadAnswerTest, LargeBodyIsReadWhole)
{
    // Larger than any buffer on the way; the last key must survive the trip.
    std::string body;
    for (int i = 0; body.size() < 5 * 1024 * 1024; ++i) {
        body += IndexedKey("PAD", i) + "=" + std::string(100, 'p') + "\n";
    }
    body += Key("LAST") + "=end";
    LoadAnswer(body, file_, holder_);
    EXPECT_EQ(test::ReadFileBytes(file_).size(), body.size());
    EXPECT_EQ(LookupKey(Key("LAST"), holder_), "end");
}

} // namespace
} // namespace vantrel
