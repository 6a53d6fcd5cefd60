/*
 * Checks the pattern formatter and the day-file name built in the same pattern language, through
 * tables of pattern, moment and expected text. Two fixed moments feed most rows, and each row
 * becomes a test of its own, so one wrong row does not hide the others. The tables pin down how a
 * run of equal letters is split into elements, what each run length prints, and when m means
 * minutes instead of the month. Expected texts are bytes of a single-byte Western code page, not
 * UTF-8.
 */
#include "text/DatePattern.h"

#include <gtest/gtest.h>

namespace vantrel
{
namespace
{

// A Sunday, which the day-name rows rely on. Day, month, hour and minute all differ, so a swapped
// field shows in the output.
const DateTime kDecember14{2025, 12, 14, 16, 20, 5, 0};
// Day, month, hour, minute and second all have one digit, so a missing or needless leading zero
// shows.
const DateTime kMarch5{2009, 3, 5, 7, 8, 9, 0};

struct PatternCase
{
    const char* pattern;
    DateTime when;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PatternCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << '"' << c.pattern << "\" at " << c.when.year << '-' << c.when.month << '-' << c.when.day << ' ' << c.when.hour
        << ':' << c.when.minute << ':' << c.when.second;
}

class FormatDateTimeTest : public testing::TestWithParam<PatternCase>
{
};

TEST_P(FormatDateTimeTest, GivesTheExpectedText)
{
    const PatternCase& c = GetParam();
    EXPECT_EQ(FormatDateTime(c.pattern, c.when), c.expected);
}

// The second pattern uses both meanings of m: MM after dd gives month 12, mm after HH gives minute
// 20. In the DESP row only P is literal: D gives 14, E gives 25 and S gives 0, because datePart()
// drops the 5 seconds.
INSTANTIATE_TEST_SUITE_P(PatternsInUse, FormatDateTimeTest,
                         testing::Values(PatternCase{"DD/MM/yy HH:NN:SS", kDecember14, "14/12/25 16:20:05"},
                                         PatternCase{"dd/MM/yyyy HH:mm:ss", kDecember14, "14/12/2025 16:20:05"},
                                         PatternCase{"hh:mm:ss", kDecember14, "16:20:05"},
                                         PatternCase{"dd/MM/yyyy HH:NN", kDecember14, "14/12/2025 16:20"},
                                         PatternCase{"yyyymmdd", kDecember14, "20251214"},
                                         PatternCase{"DESPyyyyMMdd", kDecember14.datePart(), "14250P20251214"},
                                         // Leading zeros where the pattern asks for two digits.
                                         PatternCase{"DD/MM/yy HH:NN:SS", kMarch5, "05/03/09 07:08:09"},
                                         PatternCase{"hh:mm:ss", DateTime::TimeOfDay(0, 0, 0), "00:00:00"},
                                         PatternCase{"yyyymmdd", kMarch5, "20090305"}));

// In "yyyY" the run yyy already gives the four-digit year and the lone Y adds 25, hence 202525.
// Some literals are cut in two after a \x escape because the escape takes every hex digit that
// follows: the b after \xE1 would become part of it. "mar\xE7o" needs no cut, as o is not a hex
// digit.
INSTANTIATE_TEST_SUITE_P(Elements, FormatDateTimeTest,
                         testing::Values(
                             // One letter: no leading zero.
                             PatternCase{"d/m/y h:n:s", kMarch5, "5/3/09 7:8:9"},
                             PatternCase{"D-M-Y H-N-S", kMarch5, "5-3-09 7-8-9"},
                             // The year of the era: last two digits, leading zero dropped; two letters keep it.
                             PatternCase{"e", kMarch5, "9"}, PatternCase{"E", kDecember14, "25"},
                             PatternCase{"e", DateTime::Date(2000, 1, 1), "0"}, PatternCase{"ee", kMarch5, "09"},
                             // Letters are taken without regard to case, but a change of case starts a new element.
                             PatternCase{"Dd", kDecember14, "1414"}, PatternCase{"dD", kMarch5, "55"},
                             PatternCase{"yY", kDecember14, "2525"}, PatternCase{"yyyY", kDecember14, "202525"},
                             PatternCase{"Mm", kMarch5, "33"},
                             // Runs longer than the number forms.
                             PatternCase{"yyy", kDecember14, "2025"}, PatternCase{"yyyyy", kMarch5, "2009"},
                             PatternCase{"hhh:nnn:sss", kMarch5, "07:08:09"}, PatternCase{"ddd", kDecember14, "dom"},
                             PatternCase{"dddd", kDecember14, "domingo"},
                             PatternCase{"ddd", DateTime::Date(2025, 12, 13),
                                         "s\xE1"
                                         "b"},
                             PatternCase{"dddd", DateTime::Date(2025, 12, 16),
                                         "ter\xE7"
                                         "a-feira"},
                             PatternCase{"mmm", kDecember14, "dez"}, PatternCase{"mmmm", kMarch5, "mar\xE7o"},
                             // Everything else is copied, letters outside the format letters included.
                             PatternCase{"P T x-Z.", kDecember14, "P T x-Z."},
                             PatternCase{"\xBA"
                                         "d\xE7",
                                         kMarch5,
                                         "\xBA"
                                         "5\xE7"}));

// Separators between the hour and m do not break the link, but a letter or another element does:
// in "hh:ss:mm" the seconds come between, so mm is month 12. In "hh:mm:mm" the first mm uses the
// link up, and the second is the month.
INSTANTIATE_TEST_SUITE_P(
    MinutesAfterHour, FormatDateTimeTest,
    testing::Values(PatternCase{"hh:mm", kDecember14, "16:20"}, PatternCase{"HH:MM", kDecember14, "16:20"},
                    PatternCase{"h m", kMarch5, "7 8"}, PatternCase{"hm", kMarch5, "78"},
                    PatternCase{"h-/ :mm", kMarch5, "7-/ :08"},
                    // A letter between the hour and m: m is the month again.
                    PatternCase{"hhPmm", kDecember14, "16P12"}, PatternCase{"hhTmm", kMarch5, "07T03"},
                    // Only the element right after the hour.
                    PatternCase{"hh:mm:mm", kDecember14, "16:20:12"}, PatternCase{"mm hh", kDecember14, "12 16"},
                    PatternCase{"hh:ss:mm", kDecember14, "16:05:12"}, PatternCase{"nn:mm", kDecember14, "20:12"}));

struct DayFileCase
{
    DateTime date;
    const char* expected;
};

class DayFileNameTest : public testing::TestWithParam<DayFileCase>
{
};

// The day and the two-digit year carry no leading zeros: 5 March 2009 gives 5, 9 and 0, then P and
// the full date.
TEST_P(DayFileNameTest, DayEraYearSecondsOfMidnightThenTheDate)
{
    EXPECT_EQ(DayFileName(GetParam().date), GetParam().expected);
}

// The last row would start with 5959 instead of 590 if the time of day were passed on to the
// pattern.
INSTANTIATE_TEST_SUITE_P(Dates, DayFileNameTest,
                         testing::Values(DayFileCase{DateTime::Date(2025, 12, 14), "14250P20251214.txt"},
                                         DayFileCase{DateTime::Date(2009, 3, 5), "590P20090305.txt"},
                                         DayFileCase{DateTime::Date(2010, 10, 1), "1100P20101001.txt"},
                                         DayFileCase{DateTime::Date(2010, 12, 31), "31100P20101231.txt"},
                                         // The time of day does not reach the name (S is the seconds of midnight).
                                         DayFileCase{kDecember14, "14250P20251214.txt"},
                                         DayFileCase{DateTime{2009, 3, 5, 23, 59, 59, 9999}, "590P20090305.txt"}));

} // namespace
} // namespace vantrel
