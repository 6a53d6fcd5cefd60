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

} // namespace
} // namespace vantrel
