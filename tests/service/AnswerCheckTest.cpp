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

TEST(AnswerCheck, AKeyReadAfterTheFirstNulIsFound)
{
    const auto readsCpf = [](std::string_view name) { return name == "PROCPF"; };
    const struct
    {
        std::string body;
        KeyNamePredicate reads;
        std::optional<std::string> key;
    } cases[] = {
        {SpelledAnswer("¿A¿=1\r\n¿B¿=2\r\n"), ReadsAll, std::nullopt},
        {SpelledAnswer("¿PRONOME¿=ANA") + std::string(1, '\0') + SpelledAnswer("BEATRIZ\r\n¿PROCPF¿=1\r\n"), ReadsAll,
         "PROCPF"},
        {SpelledAnswer("¿A¿=1\r\n") + std::string("\0 \t\r\n\0\0", 7), ReadsAll, std::nullopt},
        {SpelledAnswer("¿A¿=1") + std::string(1, '\0') + "garbage without a key", ReadsAll, std::nullopt},
        // Delimiters around no name are no key; the next real one is.
        {std::string(1, '\0') + SpelledAnswer("¿¿ ¿a b¿ ¿X_1¿=2"), ReadsAll, "X_1"},
        // Keys nobody reads are lost with nothing read amiss: random bytes that spell one (a
        // delimiter, a capital or two, a delimiter) are no cut ficha. The first key read is named.
        {SpelledAnswer("¿A¿=1") + std::string(1, '\0') + SpelledAnswer("\x13¿VX¿\xFE"), readsCpf, std::nullopt},
        {std::string(1, '\0') + SpelledAnswer("¿VX¿¿PROCPF¿=1"), readsCpf, "PROCPF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyAfterNul(c.body, c.reads), c.key) << c.body;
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
    // A service's answer of random bytes that spells, after a NUL, a key nobody reads is no cut
    // ficha: it is passed over as any answer that is no ficha, and fetched again.
    const auto readsB = [](std::string_view name) { return name == "B"; };
    const std::string noise = SpelledAnswer("\x7F\x01") + std::string(1, '\0') + SpelledAnswer("\x13¿VX¿\xFE");
    EXPECT_NO_THROW(CheckFichaAnswer(noise, NormalizeLineBreaks(noise), readsB));
}

} // namespace
} // namespace vantrel
