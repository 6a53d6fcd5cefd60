#include "service/AnswerCheck.h"

#include "service/AnswerText.h"
#include "support/AnswerBuilder.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vantrel
{
namespace
{

using test::SpelledAnswer;

bool ReadsAll(std::string_view)
{
    return true;
}

TEST(AnswerCheck, AKeyAfterTheFirstNulIsFound)
{
    const struct
    {
        std::string body;
        std::optional<std::string> key;
    } cases[] = {
        {SpelledAnswer("¿A¿=1\r\n¿B¿=2\r\n"), std::nullopt},
        {SpelledAnswer("¿PRONOME¿=ANA") + std::string(1, '\0') + SpelledAnswer("BEATRIZ\r\n¿PROCPF¿=1\r\n"), "PROCPF"},
        {SpelledAnswer("¿A¿=1\r\n") + std::string("\0 \t\r\n\0\0", 7), std::nullopt},
        {SpelledAnswer("¿A¿=1") + std::string(1, '\0') + "garbage without a key", std::nullopt},
        // Delimiters around no name are no key; the next real one is.
        {std::string(1, '\0') + SpelledAnswer("¿¿ ¿a b¿ ¿X_1¿=2"), "X_1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyAfterNul(c.body), c.key) << c.body;
}

TEST(AnswerCheck, AKeyFirstFoundInsideAValueIsMisplaced)
{
    const auto readsPlate = [](std::string_view name) { return name == "VEIPLACA"; };
    const struct
    {
        const char* text;
        KeyNamePredicate reads;
        std::optional<std::string> key;
    } cases[] = {
        {"¿A¿=1\r\n¿VEIPLACA¿=ABC1234\r\n", ReadsAll, std::nullopt},
        {"  ¿A¿=1\r\n\t¿VEIPLACA¿=ABC1234", ReadsAll, std::nullopt}, // blanks before a key are no value
        {"¿OBS¿=obs ¿VEIPLACA¿=EVIL999\r\n¿VEIPLACA¿=ABC1234\r\n", ReadsAll, "VEIPLACA"},
        {"¿OBS¿=obs ¿VEIPLACA¿=EVIL999\r\n¿VEIPLACA¿=ABC1234\r\n", readsPlate, "VEIPLACA"},
        // Only its first occurrence is read: a later copy inside a value changes nothing.
        {"¿VEIPLACA¿=ABC1234\r\n¿OBS¿=obs ¿VEIPLACA¿=EVIL999\r\n", ReadsAll, std::nullopt},
        // A key nobody reads may stand anywhere.
        {"¿OBS¿=obs ¿NAOLIDA¿=x\r\n¿VEIPLACA¿=ABC1234\r\n", readsPlate, std::nullopt},
        // Two keys sharing a delimiter are found both.
        {"¿OBS¿=¿X¿VEIPLACA¿=EVIL\r\n", readsPlate, "VEIPLACA"},
        {"¿OBS¿=x ¿VEIPLACA¿", readsPlate, "VEIPLACA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MisplacedKey(SpelledAnswer(c.text), c.reads), c.key) << c.text;
}

TEST(AnswerCheck, CheckFichaAnswerNamesTheKeyAndTheReason)
{
    const std::string cut = SpelledAnswer("¿A¿=1") + std::string(1, '\0') + SpelledAnswer("\r\n¿B¿=2\r\n");
    try {
        CheckFichaAnswer(cut, NormalizeLineBreaks(cut), ReadsAll);
        FAIL() << "a cut answer passed";
    } catch (const AnswerRejected& e) {
        EXPECT_STREQ(e.what(), "the ficha answer holds a NUL byte and the key B after it: the answer would be read "
                               "only in part");
    }
    const std::string planted = SpelledAnswer("¿OBS¿=¿B¿=1\r\n¿B¿=2\r\n");
    EXPECT_THROW(CheckFichaAnswer(planted, planted, ReadsAll), AnswerRejected);
    const std::string sound = SpelledAnswer("¿A¿=a=b\r\n¿B¿=2\r\n");
    EXPECT_NO_THROW(CheckFichaAnswer(sound, sound, ReadsAll));
}

} // namespace
} // namespace vantrel
