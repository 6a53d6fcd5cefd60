#include "service/AnswerIndex.h"

#include "support/AnswerBuilder.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vantrel
{
namespace
{

using test::SpelledAnswer;

// Every key that could be asked of a text: each of its substrings (keys inside values, partial keys,
// keys of another form) and a few that it does not hold. The index must agree with LookupKey on all.
void ExpectSameAsLookupKey(const std::string& text, const std::vector<std::string>& extraKeys = {})
{
    const AnswerIndex index(text);
    std::set<std::string> keys(extraKeys.begin(), extraKeys.end());
    for (std::size_t begin = 0; begin < text.size(); ++begin) {
        for (std::size_t length = 1; begin + length <= text.size(); ++length)
            keys.insert(text.substr(begin, length));
    }
    for (const char* absent : {"", "\xBF", "\xBF\xBF", "\xBFZ\xBF", "\xBFZ", "Z\xBF",
                               "\xBF"
                               "A\xBF"
                               "B\xBF"})
        keys.insert(absent);
    for (const std::string& key : keys)
        ASSERT_EQ(index.Lookup(key), LookupKey(key, text)) << "key [" << key << "] in text [" << text << "]";
}

TEST(AnswerIndexTest, AgreesWithLookupKeyOnEdgeCases)
{
    const char* const kTexts[] = {
        "",
        "¿CODIGO_RETORNO¿=000\r\n",
        "¿SSP¿=  00123  \r\n",
        "¿LROBSERVACAO¿=a=b\r\n",
        "¿A¿=1\r\n¿B¿=2",                    // no final line break
        "¿A¿=1\r\n¿B¿",                      // a key at the very end
        "¿XYZ¿abc\r\n¿B¿=2\r\n",             // no "=" on the key's line, one on a later line
        "¿A¿=1\r\n¿XYZ¿abc\r\n",             // no "=" anywhere after the key
        "¿A¿=first\r\n¿A¿=second\r\n",       // duplicates: the first counts
        "¿A¿=x¿B¿y=z\r\n¿B¿=2\r\n",          // a key met first inside a value
        "¿A¿=¿B¿\r\n¿B¿=2\r\n",              // a value that is a key
        "¿LRFICHA10¿=X\r\n¿LRFICHA1¿=Y\r\n", // item 1 is not inside item 10
        "¿A¿=1\n¿B¿=2\n",                    // lone line feeds
        "¿A¿= \t\x01 \r\n",                  // a value of blanks and control bytes
        "¿¿=empty name\r\n¿=¿=x\r\n",        // an empty name; a name holding "="
        "¿A\n¿=1\r\n",                       // a line feed inside a key
        "¿A¿¿B¿¿C¿=shared line\r\n",         // keys side by side on one line
        "=x¿A¿\r\n=y",                       // "=" only before the key and on a later line
        "¿A¿=1\r\n¿",                        // a lone delimiter at the end
        "no keys at all\r\n",
    };
    for (const char* text : kTexts)
        ExpectSameAsLookupKey(SpelledAnswer(text));
}

TEST(AnswerIndexTest, AgreesWithLookupKeyOnRandomTexts)
{
    // Few symbols, so that keys, delimiters, "=" and line breaks collide often.
    const std::string kAlphabet = "\xBF\xBF\xBF"
                                  "AB1==\r\n x";
    std::mt19937 random(20261215);
    std::uniform_int_distribution<std::size_t> symbol(0, kAlphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 40);
    constexpr int kTexts = 400;
    for (int t = 0; t < kTexts; ++t) {
        std::string text;
        const std::size_t n = length(random);
        for (std::size_t i = 0; i < n; ++i)
            text += kAlphabet[symbol(random)];
        ExpectSameAsLookupKey(text);
    }
}

// Texts with more different keys than the index holds for their lines: the part indexed and the
// search after it together still agree with LookupKey on every key.
TEST(AnswerIndexTest, AgreesWithLookupKeyPastThePartIndexed)
{
    // Many short different names between delimiters, and two line breaks at most: far more keys
    // than the few a line the index holds.
    const std::string kAlphabet = "\xBF\xBF\xBF\xBF"
                                  "ABCDEF123= ";
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> symbol(0, kAlphabet.size() - 1);
    constexpr int kTexts = 12;
    constexpr std::size_t kLength = 300;
    std::uniform_int_distribution<std::size_t> at(0, kLength - 1);
    for (int t = 0; t < kTexts; ++t) {
        std::string text;
        for (std::size_t i = 0; i < kLength; ++i)
            text += kAlphabet[symbol(random)];
        text[at(random)] = '\n';
        text[at(random)] = '\n';
        ASSERT_LT(AnswerIndex(text).slotCount(), 128u);
        ExpectSameAsLookupKey(text);
    }
}

TEST(AnswerIndexTest, PollAnswerItemsAndAMovedIndex)
{
    constexpr int kFichas = 2000;
    std::string text = test::AnswerText({{"CODIGO_TR", "200"}, {"QUANTIDADE_PROC", "2000"}});
    for (int n = 1; n <= kFichas; ++n)
        text += IndexedKey("LRFICHA", n) + "= " + std::to_string(500000 + n) + " \r\n";
    AnswerIndex built(text);
    const AnswerIndex index(std::move(built)); // the views into the text survive a move
    for (int n = 1; n <= kFichas + 1; ++n) {
        const std::string key = IndexedKey("LRFICHA", n);
        ASSERT_EQ(index.Lookup(key), LookupKey(key, text)) << key;
    }
    EXPECT_EQ(index.Lookup(IndexedKey("LRFICHA", 7)), "500007");
    EXPECT_EQ(index.Lookup(Key("QUANTIDADE_PROC")), "2000");
    EXPECT_EQ(index.text(), text);
    EXPECT_EQ(AnswerIndex().Lookup(Key("SSP")), "");
}

// A line of nothing but delimiters makes a key of every neighbouring pair, and a line of different
// names between delimiters makes as many different keys: the index holds a few keys a line at most
// (its memory follows the lines, not the delimiters), and every lookup still gives LookupKey's result.
TEST(AnswerIndexTest, MemoryFollowsTheLinesNotTheDelimiters)
{
    const std::string regular = SpelledAnswer("¿CODIGO_TR¿=250\r\n¿LRFICHA¿=7\r\n¿X¿=a¿b¿c\r\n");
    std::string distinct;
    for (int i = 0; i < 200000; ++i)
        distinct += "\xBFk" + std::to_string(i);
    const std::string hostiles[] = {
        regular + std::string(4 * 1024 * 1024, '\xBF') + "\r\n" + test::AnswerText({{"LATE", "1"}}),
        regular + distinct + "\xBF=v\r\n" + test::AnswerText({{"LATE", "1"}, {"k7", "again"}}),
    };
    for (const std::string& hostile : hostiles) {
        const AnswerIndex index(hostile);
        EXPECT_LE(index.slotCount(), 128u) << "a few slots a line, for a text of 7 lines";
        for (const char* key :
             {"¿CODIGO_TR¿", "¿LRFICHA¿", "¿X¿", "¿b¿", "¿LATE¿", "¿ABSENT¿", "¿¿", "¿k7¿", "¿k199999¿", "¿k3¿"}) {
            const std::string k = SpelledAnswer(key);
            EXPECT_EQ(index.Lookup(k), LookupKey(k, hostile)) << key;
        }
        EXPECT_EQ(index.Lookup(Key("LATE")), "1");
    }
    // An answer of the usual form is indexed whole, with room to spare.
    const AnswerIndex usual(regular);
    EXPECT_GE(usual.slotCount(), 8u);
}

// The items a loop up to the count visits: those for which a key of the names occurs, as
// IndexedKey writes it (names that end in a digit, LBVALOR1 and LBOBS_1, and numbers in another
// form, a leading zero or a sign, are told apart), and the first one for which none does.
TEST(AnswerIndexTest, ItemsToVisitAreThoseTheAnswerHoldsAndTheFirstAbsent)
{
    const std::vector<std::string_view> guides = {"LBINDICE", "LBVALOR1", "LBOBS_1"};
    constexpr int kMaxCount = std::numeric_limits<int>::max();
    const struct
    {
        const char* text;
        int count;
        std::vector<int> items;
    } cases[] = {
        {"", 3, {1}},
        {"", 0, {}},
        {"¿CODIGO_TR¿=250\r\n", kMaxCount, {1}},
        {"¿LBINDICE1¿=1\r\n¿LBINDICE2¿=2\r\n", 3, {1, 2, 3}},
        {"¿LBINDICE1¿=1\r\n¿LBINDICE2¿=2\r\n", 2, {1, 2}},
        {"¿LBINDICE1¿=1\r\n¿LBINDICE2¿=2\r\n", kMaxCount, {1, 2, 3}},
        {"¿LBINDICE1¿=1\r\n¿LBVALOR17¿=9\r\n", 10, {1, 2, 7}},
        {"¿LBOBS_112¿=x\r\n", 20, {1, 12}},
        {"¿LBOBS_112¿=x\r\n", 5, {1}},
        {"¿LBINDICE2147483647¿=x\r\n", kMaxCount, {1, kMaxCount}},
        {"¿LBINDICE1¿=x\r\n¿LBINDICE3¿=x\r\n¿LBINDICE1000000¿=x\r\n", 5, {1, 2, 3}},
        {"¿LBINDICE007¿=x\r\n¿LBINDICE-3¿=x\r\n¿LBINDICE¿=x\r\n", 9, {1}},
        {"¿LBINDICE99999999999¿=x\r\n¿LBINDICE4¿=x\r\n", kMaxCount, {1, 4}},
        {"¿X¿=value naming ¿LBINDICE30¿ inside\r\n", 40, {1, 30}},
        {"¿LPINDICE50¿=x\r\n¿LBINDICE5¿=x\r\n", 60, {1, 5}},
        {"¿LBINDICE2¿=x\r\n¿LBINDICE2¿=y\r\n¿LBINDICE1¿=x\r\n", 4, {1, 2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnswerIndex(SpelledAnswer(c.text)).ItemsToVisit(guides, c.count), c.items)
            << c.text << " count " << c.count;
}

// One answer asked for several tables in turn, as a ficha's import does: each gets its own names'
// items. An answer with thousands of different heads gives the same results.
TEST(AnswerIndexTest, ItemsToVisitForSeveralTablesOfOneAnswer)
{
    const std::vector<std::string_view> values = {"LVCOD_PLANO_CONTAS", "LVVALOR_RECEITA"};
    const std::vector<std::string_view> guides = {"LBINDICE", "LBVALOR1"};
    const std::vector<std::string_view> none = {"LPINDICE"};
    const std::string items = SpelledAnswer("¿LVCOD_PLANO_CONTAS1¿=1\r\n¿LVVALOR_RECEITA3¿=2\r\n"
                                            "¿LBINDICE2¿=x\r\n¿LBVALOR112¿=y\r\n");
    std::string crowded = items;
    for (int i = 0; i < 5000; ++i)
        crowded += "\xBF"
                   "HEAD" +
                   std::to_string(i) + "X1\xBF=v\r\n";
    for (const std::string& text : {items, crowded}) {
        const AnswerIndex answer(text);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(answer.ItemsToVisit(values, 100), (std::vector<int>{1, 2, 3})) << text.size();
            EXPECT_EQ(answer.ItemsToVisit(guides, 100), (std::vector<int>{1, 2, 12})) << text.size();
            EXPECT_EQ(answer.ItemsToVisit(none, 100), std::vector<int>{1}) << text.size();
        }
    }
}

} // namespace
} // namespace vantrel
