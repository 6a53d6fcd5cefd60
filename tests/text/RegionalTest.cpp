/*
 * Runs tables of texts through the regional parsers and formatters and compares each result with
 * the value in its row, where an empty optional means that the text must be refused. Date rows
 * carry two expectations, since the same text is read in a lenient workstation form and a strict
 * four-digit-year form. Tests that read short years first fix the clock. The tables also tie
 * functions together: written amounts are parsed back, and odd texts produced by the date
 * rearranging appear again as input to the date parsers.
 */
#include "text/Regional.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

// The one table of the regional grammar's cases: whole numbers, decimal numbers (amounts and
// floats), dates in both forms, times, dates with times, the two-digit year window, the date
// formatting, the rearranging of the service's year-first dates, the written form of amounts.
// The import's conversions and the database fields set from text both read with it.

namespace vantrel::regional
{
namespace
{

// The two-digit years below depend on the current year; the tests fix it.
const DateTime kToday{2025, 6, 1, 9, 15, 30, 0};

// A row with nullopt and then a number is too large only for 32 bits; one with nullopt and kNone64
// is refused at both widths.
constexpr std::optional<int64_t> kNone64 = std::nullopt;

struct IntegerCase
{
    const char* text;
    std::optional<int32_t> expected;   // ParseInteger: 32 bits
    std::optional<int64_t> expected64; // ParseInteger64: the same grammar within 64 bits
};

// Overflow gives no value instead of wrapping. Each lowest value must be accepted although its
// magnitude does not fit the positive range: 2147483648 is refused in 32 bits but -2147483648 is
// read, so parsing the digits first and negating afterwards needs a wider or unsigned type. Blanks
// are not trimmed, and a separator is refused even where the value would be whole, as in "1,0".
TEST(RegionalTest, WholeNumbersAreDecimalWithAnOptionalSign)
{
    const IntegerCase cases[] = {
        {"0", 0, 0},
        {"123", 123, 123},
        {"-5", -5, -5},
        {"+3", 3, 3},
        {"+7", 7, 7},
        {"007", 7, 7},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", INT32_MIN, INT32_MIN},
        {"2147483648", std::nullopt, 2147483648},
        {"-2147483649", std::nullopt, -2147483649},
        {"9223372036854775807", std::nullopt, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::nullopt, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt, kNone64},
        {"-9223372036854775809", std::nullopt, kNone64},
        {"99999999999999999999", std::nullopt, kNone64},
        {"", std::nullopt, kNone64},
        {"+", std::nullopt, kNone64},
        {"-", std::nullopt, kNone64},
        {"12A", std::nullopt, kNone64},
        {"1 2", std::nullopt, kNone64},
        {" 12", std::nullopt, kNone64},
        {"12 ", std::nullopt, kNone64},
        {"1.0", std::nullopt, kNone64},
        {"1,0", std::nullopt, kNone64},
        {"1,5", std::nullopt, kNone64},
        {"1.000", std::nullopt, kNone64},
        {"$1F", std::nullopt, kNone64},
        {"0x1F", std::nullopt, kNone64},
        {"--5", std::nullopt, kNone64},
    };
    // The EXPECT checks let the loop go on after a failure, and the quoted text tells which row
    // failed, stray blanks included.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInteger(c.text), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(ParseInteger64(c.text), c.expected64) << '"' << c.text << '"';
    }
}

struct AmountCase
{
    const char* text;
    std::optional<int64_t> scaled; // ten-thousandths
};

// One digit on either side of the comma is enough, so ",5" and "5," are read but "," is not.
// Rounding looks at what follows the fourth decimal and may carry into the whole part: "1,99995"
// is 19999.5 ten-thousandths, which becomes 20000. The limit is on the whole part: 922337203685477
// is refused although 9223372036854770000 would still fit in 64 bits.
TEST(RegionalTest, AmountsUseTheDecimalCommaAndNoThousandsSeparator)
{
    const AmountCase cases[] = {
        {"12,5", 125000},
        {"12,50", 125000},
        {"-7,25", -72500},
        {"+3", 30000},
        {"+3,1", 31000},
        {",5", 5000},
        {"5,", 50000},
        {"-,5", -5000},
        {"0", 0},
        {"0,00", 0},
        {"1234", 12340000},
        {"1234,56", 12345600},
        {"007,50", 75000},
        {"0,1234", 1234},
        {"21474836,47", 214748364700},
        {"123456789012,34", 1234567890123400},
        // Kept to 4 decimals, half away from zero.
        {"0,00005", 1},
        {"0,00004", 0},
        {"-0,00005", -1},
        {"1,99995", 20000},
        {"0,005", 50},
        {"-0,005", -50},
        {"-0,004", -40},
        {"0,0049", 49},
        {"0,00495", 50},
        {"1,23449", 12345},
        {"922337203685476,9999", 9223372036854769999},
        {"922337203685477", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1.234,56", std::nullopt},
        {"1234.56", std::nullopt},
        {"12.50", std::nullopt},
        {"12.5", std::nullopt},
        {"1,234,56", std::nullopt},
        {"1,2,3", std::nullopt},
        {"1 234,56", std::nullopt},
        {" 1,5", std::nullopt},
        {"1,5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"1e5", std::nullopt},
        {",", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"R$ 5", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto amount = ParseAmount(c.text);
        // Comparing whole optionals makes a wrongly refused text an ordinary failure, with no
        // empty optional dereferenced.
        if (c.scaled)
            EXPECT_EQ(amount, std::optional(Currency{*c.scaled})) << '"' << c.text << '"';
        else
            EXPECT_EQ(amount, std::nullopt) << '"' << c.text << '"';
    }
}

struct NumberCase
{
    const char* text;
    std::optional<double> expected;
};

TEST(RegionalTest, NumbersFollowTheAmountGrammar)
{
    const NumberCase cases[] = {
        {"1234", 1234.0},
        {"12,5", 12.5},
        {"-3", -3.0},
        {"42", 42.0},
        {"1234,56", 1234.56},
        {"-0,1", -0.1},
        {"007,50", 7.5},
        {",5", 0.5},
        {"1.5", std::nullopt},
        {"12.5", std::nullopt},
        {"1.234,56", std::nullopt},
        {"1e5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.expected) << '"' << c.text << '"';

    // The grammar's parts, as the fields read them before their own range checks.
    const auto parts = ParseDecimal("-0012,340");
    // Stops the test here when nothing was parsed, since the lines below dereference the result.
    ASSERT_TRUE(parts.has_value());
    EXPECT_TRUE(parts->negative);
    // The parts stay digit text with their zeros, "0012" and "340", so a caller can still count
    // the digits that were written.
    EXPECT_EQ(parts->whole, "0012");
    EXPECT_EQ(parts->decimals, "340");
    EXPECT_EQ(ParseDecimal("1,2,3"), std::nullopt);
}

struct YearCase
{
    int year;
    // Passed in by the row, so this test does not depend on the clock.
    int currentYear;
    int expected;
};

// The window runs from 50 years back to 49 ahead, exactly 100 years, so each two-digit year has
// one reading. For 2025 it is 1975 to 2074: 74 gives 2074 and 75 gives 1975. The rows for 2000 and
// 2009 check the same edge elsewhere.
TEST(RegionalTest, TwoDigitYearsFallWithinFiftyYearsOfTheCurrentYear)
{
    const YearCase cases[] = {
        {9, 2025, 2009},  {0, 2025, 2000},  {74, 2025, 2074}, {75, 2025, 1975}, {99, 2025, 1999},
        {49, 2000, 2049}, {50, 2000, 1950}, {59, 2009, 1959}, {58, 2009, 2058},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandTwoDigitYear(c.year, c.currentYear), c.expected) << c.year << " in " << c.currentYear;
}

// A text and what each date form reads from it: the workstation's (the import's conversions) and
// the four-digit-year one (a database field set from text).
struct DateCase
{
    const char* text;
    std::optional<DateTime> workstation;
    std::optional<DateTime> fourDigitYear;
};

constexpr std::optional<DateTime> kNoDate = std::nullopt;

// Day and month take one or two digits, so "014" is refused, and a three-digit year is taken
// literally: 209 is the year 209. February 29 follows the century rule, valid in 2000 but not in
// 1900. "//" and "/9-/2009" are what RearrangeDate makes of an empty or unpadded service date, so
// such dates end up refused here.
TEST(RegionalTest, DatesAreDayMonthYearAndMustExist)
{
    // The short years need this: "14/09/75" is 1975 only while the current year is 2025, and would
    // be 2075 from 2026 on.
    ScopedClock clock(kToday);
    const DateTime sep14 = DateTime::Date(2009, 9, 14);
    const DateCase cases[] = {
        {"14/09/2009", sep14, sep14},
        {"1/2/2009", DateTime::Date(2009, 2, 1), DateTime::Date(2009, 2, 1)},
        {"29/02/2008", DateTime::Date(2008, 2, 29), DateTime::Date(2008, 2, 29)},
        {"29/02/2000", DateTime::Date(2000, 2, 29), DateTime::Date(2000, 2, 29)},
        // Years of one to three digits: the workstation's reading only, one or two by the window.
        {"14/09/09", sep14, kNoDate},
        {"14/09/9", sep14, kNoDate},
        {"14/09/74", DateTime::Date(2074, 9, 14), kNoDate},
        {"14/09/75", DateTime::Date(1975, 9, 14), kNoDate},
        {"14/09/209", DateTime::Date(209, 9, 14), kNoDate},
        // Blanks around: the workstation's reading only.
        {" 14/09/2009 ", sep14, kNoDate},
        {"29/02/2009", kNoDate, kNoDate},
        {"29/02/1900", kNoDate, kNoDate},
        {"31/02/2009", kNoDate, kNoDate},
        {"31/04/2009", kNoDate, kNoDate},
        {"00/01/2009", kNoDate, kNoDate},
        {"1/13/2009", kNoDate, kNoDate},
        {"1/0/2009", kNoDate, kNoDate},
        {"01/01/0000", kNoDate, kNoDate},
        {"2009-09-14", kNoDate, kNoDate},
        {"14-09-2009", kNoDate, kNoDate},
        {"14.09.2009", kNoDate, kNoDate},
        {"14/09", kNoDate, kNoDate},
        {"14/09/", kNoDate, kNoDate},
        {"//", kNoDate, kNoDate},
        {"/9-/2009", kNoDate, kNoDate},
        {"014/09/2009", kNoDate, kNoDate},
        {"14/09/20090", kNoDate, kNoDate},
        {"14/09/2009 10:35", kNoDate, kNoDate},
        {"", kNoDate, kNoDate},
    };
    for (const auto& c : cases) {
        // Leaving the form out must mean the workstation form, so this call and the next share one
        // expectation.
        EXPECT_EQ(ParseDate(c.text), c.workstation) << '"' << c.text << '"';
        EXPECT_EQ(ParseDate(c.text, DateForm::Workstation), c.workstation) << '"' << c.text << '"';
        EXPECT_EQ(ParseDate(c.text, DateForm::FourDigitYear), c.fourDigitYear) << '"' << c.text << '"';
    }
}

// Each part has one or two digits, and a colon must be followed by digits: "12:30:" is refused,
// not read as 12:30. The two forms differ here only in the blanks around the text.
TEST(RegionalTest, TimesAreHoursAndMinutesWithOptionalSecondsOnTheZeroDate)
{
    const DateCase cases[] = {
        {"8:30", DateTime::TimeOfDay(8, 30, 0), DateTime::TimeOfDay(8, 30, 0)},
        {"08:30:15", DateTime::TimeOfDay(8, 30, 15), DateTime::TimeOfDay(8, 30, 15)},
        {"1:2:3", DateTime::TimeOfDay(1, 2, 3), DateTime::TimeOfDay(1, 2, 3)},
        {"00:00", DateTime::TimeOfDay(0, 0, 0), DateTime::TimeOfDay(0, 0, 0)},
        {"23:59:59", DateTime::TimeOfDay(23, 59, 59), DateTime::TimeOfDay(23, 59, 59)},
        {" 8:30 ", DateTime::TimeOfDay(8, 30, 0), kNoDate},
        {"24:00", kNoDate, kNoDate},
        {"12:60", kNoDate, kNoDate},
        {"12:30:60", kNoDate, kNoDate},
        {"12", kNoDate, kNoDate},
        {"12:", kNoDate, kNoDate},
        {"12:30:", kNoDate, kNoDate},
        {"123:00", kNoDate, kNoDate},
        {"12:345", kNoDate, kNoDate},
        {"10:35 AM", kNoDate, kNoDate},
        {"10h35", kNoDate, kNoDate},
        {"", kNoDate, kNoDate},
    };
    for (const auto& c : cases) {
        const auto time = ParseTime(c.text);
        EXPECT_EQ(time, c.workstation) << '"' << c.text << '"';
        // The expected values come from TimeOfDay themselves, so the date is also checked against
        // a written-out one.
        if (time) {
            EXPECT_EQ(time->datePart(), DateTime::Date(1899, 12, 30));
        }
        EXPECT_EQ(ParseTime(c.text, DateForm::FourDigitYear), c.fourDigitYear) << '"' << c.text << '"';
    }
}

// A missing time means midnight and missing seconds mean zero. A time that is present but wrong
// refuses the whole text: "14/09/2009 25:00" does not fall back to the date alone.
TEST(RegionalTest, DateAndTimeTakesAnOptionalTimeAfterABlank)
{
    ScopedClock clock(kToday);
    const DateTime sep14 = DateTime::Date(2009, 9, 14);
    const DateTime sep14at1035{2009, 9, 14, 10, 35, 0, 0};
    const DateCase cases[] = {
        {"14/09/2009 10:35:00", sep14at1035, sep14at1035},
        {"14/09/2009 10:35", sep14at1035, sep14at1035},
        {"4/9/2009 8:05", DateTime{2009, 9, 4, 8, 5, 0, 0}, DateTime{2009, 9, 4, 8, 5, 0, 0}},
        {"29/02/2008 23:59:59", DateTime{2008, 2, 29, 23, 59, 59, 0}, DateTime{2008, 2, 29, 23, 59, 59, 0}},
        {"14/09/2009", sep14, sep14},
        // More than one blank before the time, a blank with no time after it (a rearranged date
        // without its time), blanks around, a short year: the workstation's reading only.
        {"14/09/2009  8:05:09", DateTime{2009, 9, 14, 8, 5, 9, 0}, kNoDate},
        {"14/09/2009 ", sep14, kNoDate},
        {" 14/09/2009 10:35 ", sep14at1035, kNoDate},
        {"14/09/09 10:35", sep14at1035, kNoDate},
        {"14/09/200910:35", kNoDate, kNoDate},
        {"14/09/2009 25:00", kNoDate, kNoDate},
        {"14/09/2009 10:", kNoDate, kNoDate},
        {"14/09/2009 x", kNoDate, kNoDate},
        {"31/02/2009 10:00", kNoDate, kNoDate},
        {"31/02/2009", kNoDate, kNoDate},
        {"2009-09-14", kNoDate, kNoDate},
        {"2009-09-14 10:35:00", kNoDate, kNoDate},
        {"", kNoDate, kNoDate},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDateTime(c.text), c.workstation) << '"' << c.text << '"';
        EXPECT_EQ(ParseDateTime(c.text, DateForm::FourDigitYear), c.fourDigitYear) << '"' << c.text << '"';
    }
}

struct RearrangeCase
{
    const char* text;
    const char* expected;
};

// The pieces are cut by position without checking them: characters 9-10, then 6-7, then 1-4,
// joined by slashes. "2009-9-4" has "9-" at 6-7 and nothing at 9, which gives "/9-/2009".
// Characters that are not there leave a piece short or empty, and the slashes are still written.
TEST(RegionalTest, YearFirstDatesAreRearrangedByCharacterPositions)
{
    const RearrangeCase dates[] = {
        {"2009-09-14", "14/09/2009"},
        {"2009-09-14 08:30:00", "14/09/2009"},
        {"", "//"},
        {"2009-9-4", "/9-/2009"},
        {"2009-09-1", "1/09/2009"},
        {"2009", "//2009"},
        {"20", "//20"},
    };
    for (const auto& c : dates)
        EXPECT_EQ(RearrangeDate(c.text), c.expected) << '"' << c.text << '"';

    // The time is the eight characters from position 12, so ".123" is cut off. The blank before it
    // is written even when no time follows, which is why ParseDateTime's workstation form must
    // accept a trailing blank.
    const RearrangeCase dateTimes[] = {
        {"2009-09-14 10:35:00", "14/09/2009 10:35:00"},
        {"2009-09-14 10:35:00.123", "14/09/2009 10:35:00"},
        {"2009-09-14", "14/09/2009 "},
        {"", "// "},
    };
    for (const auto& c : dateTimes)
        EXPECT_EQ(RearrangeDateTime(c.text), c.expected) << '"' << c.text << '"';
}

struct AmountTextCase
{
    int64_t scaled;
    const char* expected;
};

// Trailing zeros go, and the comma with them when no decimals are left: 10000 gives "1". For -5000
// the whole part is 0, so the sign cannot be taken from it. The lowest 64-bit value has no
// positive counterpart in 64 bits, so its sign cannot simply be flipped before writing.
TEST(RegionalTest, AmountsAreWrittenWithoutNeedlessDecimals)
{
    const AmountTextCase cases[] = {
        {125000, "12,5"},
        {-72500, "-7,25"},
        {10000, "1"},
        {0, "0"},
        {1, "0,0001"},
        {-5000, "-0,5"},
        {9223372036854769999, "922337203685476,9999"},
        {std::numeric_limits<int64_t>::min(), "-922337203685477,5808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatAmount(Currency{c.scaled}), c.expected) << c.scaled;
        // Leaves the lowest value out of the way back: its whole part, 922337203685477, is beyond
        // what ParseAmount accepts. The other rows must return to the same scaled number.
        if (c.scaled >= -kMaxAmountWhole * kCurrencyScale)
            EXPECT_EQ(ParseAmount(c.expected), std::optional(Currency{c.scaled})) << c.expected;
    }
}

// All fields but the year have one digit, so each needs its zero.
TEST(RegionalTest, DatesAreFormattedWithLeadingZeros)
{
    const DateTime when{2009, 9, 4, 8, 5, 7, 0};
    EXPECT_EQ(FormatYearMonthDay(when), "20090904");
    EXPECT_EQ(FormatDayMonthYear(when), "04/09/2009");
    EXPECT_EQ(FormatDayMonthYearHourMinute(when), "04/09/2009 08:05");
    // The seconds are cut, not rounded: rounding 23:59:59 up would move the text into the next
    // year.
    EXPECT_EQ(FormatDayMonthYearHourMinute(DateTime{2009, 12, 31, 23, 59, 59, 0}), "31/12/2009 23:59");
    EXPECT_EQ(FormatTimeOfDay(when), "08:05:07");
}

} // namespace
} // namespace vantrel::regional
