#include "text/ServiceText.h"

#include <gtest/gtest.h>
#include <string>

namespace vantrel
{
namespace
{

TEST(QuoteServiceTextTest, Table)
{
    const std::string longText = std::string(300, 'a') + "\x01";
    const struct
    {
        std::string text;
        char quote;
        std::string shown;
    } cases[] = {
        {"4711", '"', "\"4711\""},
        {"4711", '\0', "4711"},
        {"abc", '\'', "'abc'"},
        {"a\r\nb\x7F\x1B[2J", '"', "\"a\\x0D\\x0Ab\\x7F\\x1B[2J\""},
        {"say \"hi\" \\o/", '"', "\"say \\x22hi\\x22 \\x5Co/\""},
        {"Jos\xE9", '"', "\"Jos\xE9\""},
        {longText, '"', "\"" + std::string(200, 'a') + "...\" (301 bytes)"},
        {longText, '\0', std::string(200, 'a') + "... (301 bytes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuoteServiceText(c.text, c.quote), c.shown) << c.text.substr(0, 20);
    // Ten megabytes come out as a line of a few hundred bytes.
    EXPECT_LT(QuoteServiceText(std::string(10 * 1024 * 1024, '\n')).size(), 1000u);
}

// Standard error and the day file: every control byte but the line breaks, and DEL, written \xNN;
// everything else (the backslash, Windows-1252 letters, UTF-8) as it stands.
TEST(EscapeControlBytesTest, Table)
{
    const struct
    {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"ficha 4711 failed", "ficha 4711 failed"},
        {"line 1\nline 2\r\n", "line 1\nline 2\r\n"},
        {"A\x1B[2JZ", "A\\x1B[2JZ"},
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\x7F\x1F", "\\x09\\x7F\\x1F"},
        {"C:\\NORVA \xE7\xE3o \xC3\xA7", "C:\\NORVA \xE7\xE3o \xC3\xA7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeControlBytes(c.text), c.shown) << c.text;
}

} // namespace
} // namespace vantrel
