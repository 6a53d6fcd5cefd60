// Date patterns: FormatDateTime with any pattern and any date must not crash and must keep its
// output within a bound of the pattern's length; on valid dates a few fixed patterns are checked
// against plain formatting, and the day file's name against its known shape.
//
// Input: the pattern, followed by trailer bytes taken from the end (whether the date is any
// seven integers or a valid date, and its fields), so seed files are readable patterns.

#include "text/DatePattern.h"
#include "text/DateTime.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>

using namespace vantrel;

namespace
{

// The longest element per pattern character: a one-letter number element printing a full int
// ("-2147483648") for any date; on a valid date the long weekday name, 13 bytes for "dddd".
constexpr std::size_t kMaxOutputPerCharacter = 11;
constexpr std::size_t kMaxOutputPerCharacterValid = 4;
constexpr int kFarOutside = 1 << 30;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_datepattern: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        Fail(what);
    }
}

std::string Padded(int value, int digits)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
    return buffer;
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsElementLetter(char c)
{
    return std::string_view("dmyehnsDMYEHNS").find(c) != std::string_view::npos;
}

std::string WithCase(std::string_view text, bool upper)
{
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!upper && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

void CheckValidDate(const DateTime& when)
{
    const std::string dd = Padded(when.day, 2), mm = Padded(when.month, 2), yyyy = Padded(when.year, 4);
    const std::string hh = Padded(when.hour, 2), nn = Padded(when.minute, 2), ss = Padded(when.second, 2);
    Check(FormatDateTime("dd/mm/yyyy", when) == dd + "/" + mm + "/" + yyyy, "dd/mm/yyyy");
    Check(FormatDateTime("hh:mm:ss", when) == hh + ":" + nn + ":" + ss, "hh:mm:ss (m after h is minutes)");
    Check(FormatDateTime("yyyymmdd", when) == yyyy + mm + dd, "yyyymmdd");
    Check(FormatDateTime("dd/mm/yy hh:nn", when) == dd + "/" + mm + "/" + yyyy.substr(2) + " " + hh + ":" + nn,
          "dd/mm/yy hh:nn");
    // "DESP": day and era year without padding, the second (0 at midnight), "P".
    const std::string expected =
        std::to_string(when.day) + std::to_string(when.year % 100) + "0P" + yyyy + mm + dd + ".txt";
    Check(DayFileName(when) == expected, "DayFileName");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool anyIntegers = provider.ConsumeBool();
    DateTime when;
    if (anyIntegers) {
        // Year and month stay within 2^30: the day count behind the weekday names computes
        // year - 1 and month + 9 in int, which overflow only at the very ends of the range.
        when.year = provider.ConsumeIntegralInRange<int>(-kFarOutside, kFarOutside);
        when.month = provider.ConsumeIntegralInRange<int>(-kFarOutside, kFarOutside);
        when.day = provider.ConsumeIntegral<int>();
        when.hour = provider.ConsumeIntegral<int>();
        when.minute = provider.ConsumeIntegral<int>();
        when.second = provider.ConsumeIntegral<int>();
        when.fraction = provider.ConsumeIntegral<int>();
    } else {
        when.year = provider.ConsumeIntegralInRange<int>(1000, 9999);
        when.month = provider.ConsumeIntegralInRange<int>(1, 12);
        when.day = provider.ConsumeIntegralInRange<int>(1, DaysInMonth(when.year, when.month));
        when.hour = provider.ConsumeIntegralInRange<int>(0, 23);
        when.minute = provider.ConsumeIntegralInRange<int>(0, 59);
        when.second = provider.ConsumeIntegralInRange<int>(0, 59);
        when.fraction = provider.ConsumeIntegralInRange<int>(0, 9999);
    }
    const std::string pattern = provider.ConsumeRemainingBytesAsString();

    const std::string out = FormatDateTime(pattern, when);
    const bool valid = when.isValid();
    const std::size_t perCharacter = valid ? kMaxOutputPerCharacterValid : kMaxOutputPerCharacter;
    Check(out.size() <= perCharacter * pattern.size(), "output longer than the bound");

    bool hasLetter = false;
    bool onlyElementLetters = true;
    for (const char c : pattern) {
        if (IsAsciiLetter(c)) {
            hasLetter = true;
            onlyElementLetters = onlyElementLetters && IsElementLetter(c);
        }
    }
    if (!hasLetter) {
        Check(out == pattern, "a pattern without letters is not copied as it is");
    }
    if (onlyElementLetters) {
        // Letters are read without regard to case: all lower and all upper form the same elements.
        Check(FormatDateTime(WithCase(pattern, false), when) == FormatDateTime(WithCase(pattern, true), when),
              "pattern letters depend on their case");
    }
    if (valid) {
        CheckValidDate(when);
    }
    return 0;
}
