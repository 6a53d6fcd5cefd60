/*
 * Checks the parsing of regional numbers, dates and times, the rearranging of year-first texts,
 * the formatting of dates and the rules that store text in a db::Field. Most parsers are driven by
 * tables of text and expected result, where std::nullopt stands for a refusal. The strict forms
 * raise ConversionError instead, and the field setters at the end turn a refusal into a null, a
 * fallback or that exception. RearrangeDate and RearrangeDateTime accept any text and can return
 * something unusable, which the date parsers then have to refuse. Tests whose results may depend
 * on the current time hold the clock at kToday.
 */
#include "import/Conversoes.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vantrel::import
{
namespace
{

// The two-digit years below depend on the current year; the tests fix it.
const DateTime kToday{2025, 6, 1, 9, 15, 30, 0};

// One text and the number it must give; an empty optional means the text must be refused, which
// keeps a refusal apart from a parsed 0.
struct IntegerCase
{
    const char* text;
    std::optional<int32_t> expected;
};

TEST(ConversoesTest, WholeNumbersAreDecimalWithAnOptionalSign)
{
    // The two int32 limits are accepted and their neighbours one step outside are refused, not
    // wrapped or clamped. The twenty-digit text checks that a number too long even for 64 bits is
    // refused as well. Blanks are not trimmed here, unlike in the date cases.
    const IntegerCase cases[] = {
        {"0", 0},
        {"123", 123},
        {"-5", -5},
        {"+3", 3},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12A", std::nullopt},
        {"1 2", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1,0", std::nullopt},
        {"1.000", std::nullopt},
        {"$1F", std::nullopt},
        {"0x1F", std::nullopt},
        {"--5", std::nullopt},
    };
    // The failing text is printed in quotes so that cases with blanks, or with no text at all, can
    // be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(ParseInteger(c.text), c.expected) << '"' << c.text << '"';
}

// The expected amount is held as a plain integer so that the comparison is exact and involves no
// floating point.
struct AmountCase
{
    const char* text;
    std::optional<int64_t> scaled; // ten-thousandths
};

TEST(ConversoesTest, AmountsUseTheDecimalCommaAndNoThousandsSeparator)
{
    // Digits may be absent on one side of the comma but not on both. The fifth decimal decides the
    // rounding: 1,99995 is 19999.5 ten-thousandths and becomes 20000, while 0,00004 is 0.4 and
    // becomes 0. The upper limit lies between the whole parts 922337203685476 and 922337203685477,
    // so four decimals and a rounding step still fit in 64 bits.
    const AmountCase cases[] = {
        {"12,5", 125000},
        {"12,50", 125000},
        {"-7,25", -72500},
        {"+3", 30000},
        {",5", 5000},
        {"5,", 50000},
        {"-,5", -5000},
        {"0", 0},
        {"0,00", 0},
        {"1234,56", 12345600},
        {"0,1234", 1234},
        // Kept to 4 decimals, half away from zero.
        {"0,00005", 1},
        {"0,00004", 0},
        {"-0,00005", -1},
        {"1,99995", 20000},
        {"922337203685476,9999", 9223372036854769999},
        {"922337203685477", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1.234,56", std::nullopt},
        {"1234.56", std::nullopt},
        {"1,234,56", std::nullopt},
        {"1 234,56", std::nullopt},
        {" 1,5", std::nullopt},
        {"1,5 ", std::nullopt},
        {"1e3", std::nullopt},
        {",", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"R$ 5", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto amount = ParseAmount(c.text);
        // The expected value is read only when there is one. It is wrapped in an optional so that
        // a refused text shows up as a mismatch instead of a read of an empty result.
        if (c.scaled)
            EXPECT_EQ(amount, std::optional(db::Currency{*c.scaled})) << '"' << c.text << '"';
        else
            EXPECT_EQ(amount, std::nullopt) << '"' << c.text << '"';
    }
}

TEST(ConversoesTest, NumbersFollowTheAmountGrammar)
{
    // These values have exact binary forms, so the doubles can be compared with EXPECT_EQ without
    // a tolerance.
    EXPECT_EQ(ParseNumber("1234"), 1234.0);
    EXPECT_EQ(ParseNumber("12,5"), 12.5);
    EXPECT_EQ(ParseNumber("-3"), -3.0);
    EXPECT_EQ(ParseNumber("1.5"), std::nullopt);
    EXPECT_EQ(ParseNumber(""), std::nullopt);
}

// The current year is an input of its own, so these cases need no fixed clock.
struct YearCase
{
    int year;
    int currentYear;
    int expected;
};

TEST(ConversoesTest, TwoDigitYearsFallWithinFiftyYearsOfTheCurrentYear)
{
    // The result lies from 50 years before the current year to 49 years after it. In 2025, 74
    // gives 2074, which is 49 ahead, but 2075 would be 50 ahead, so 75 gives 1975. The cases for
    // 2000 and 2009 test the same edge: 49 and 50, then 58 and 59.
    const YearCase cases[] = {
        {9, 2025, 2009},  {0, 2025, 2000},  {74, 2025, 2074}, {75, 2025, 1975}, {99, 2025, 1999},
        {49, 2000, 2049}, {50, 2000, 1950}, {59, 2009, 1959}, {58, 2009, 2058},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandTwoDigitYear(c.year, c.currentYear), c.expected) << c.year << " in " << c.currentYear;
}

// Shared by the date, time and date-with-time tables, since all three parsers return an optional
// DateTime.
struct DateCase
{
    const char* text;
    std::optional<DateTime> expected;
};

TEST(ConversoesTest, DatesAreDayMonthYearAndMustExist)
{
    ScopedClock clock(kToday);
    // Day and month take one or two digits, so "014" is refused. Years of one or two digits are
    // expanded against the fixed 2025, but 0000 is taken as written and refused. 29 February
    // exists in 2000, which is divisible by 400, and not in 1900. Blanks around the date are
    // dropped, while a time after it is an error for this parser.
    const DateCase cases[] = {
        {"14/09/2009", DateTime::Date(2009, 9, 14)},
        {"1/2/2009", DateTime::Date(2009, 2, 1)},
        {"29/02/2008", DateTime::Date(2008, 2, 29)},
        {"29/02/2000", DateTime::Date(2000, 2, 29)},
        {"14/09/09", DateTime::Date(2009, 9, 14)},
        {"14/09/9", DateTime::Date(2009, 9, 14)},
        {"14/09/74", DateTime::Date(2074, 9, 14)},
        {"14/09/75", DateTime::Date(1975, 9, 14)},
        {" 14/09/2009 ", DateTime::Date(2009, 9, 14)},
        {"29/02/2009", std::nullopt},
        {"29/02/1900", std::nullopt},
        {"31/02/2009", std::nullopt},
        {"31/04/2009", std::nullopt},
        {"00/01/2009", std::nullopt},
        {"1/13/2009", std::nullopt},
        {"1/0/2009", std::nullopt},
        {"01/01/0000", std::nullopt},
        {"2009-09-14", std::nullopt},
        {"14-09-2009", std::nullopt},
        {"14.09.2009", std::nullopt},
        {"14/09", std::nullopt},
        {"14/09/", std::nullopt},
        {"//", std::nullopt},
        {"/9-/2009", std::nullopt},
        {"014/09/2009", std::nullopt},
        {"14/09/20090", std::nullopt},
        {"14/09/2009 10:35", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDate(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ConversoesTest, TimesAreHoursAndMinutesWithOptionalSecondsOnTheZeroDate)
{
    // Minutes are required and seconds optional, but a colon with nothing after it is refused.
    // Hours end at 23, so 24:00 is not read as midnight.
    const DateCase cases[] = {
        {"8:30", DateTime::TimeOfDay(8, 30, 0)},
        {"08:30:15", DateTime::TimeOfDay(8, 30, 15)},
        {"1:2:3", DateTime::TimeOfDay(1, 2, 3)},
        {"00:00", DateTime::TimeOfDay(0, 0, 0)},
        {"23:59:59", DateTime::TimeOfDay(23, 59, 59)},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"12:30:60", std::nullopt},
        {"12", std::nullopt},
        {"12:", std::nullopt},
        {"12:30:", std::nullopt},
        {"123:00", std::nullopt},
        {"10:35 AM", std::nullopt},
        {"10h35", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto time = ParseTime(c.text);
        EXPECT_EQ(time, c.expected) << '"' << c.text << '"';
        // The expected values come from TimeOfDay, so comparing with them alone would not show
        // which day it uses. This check pins the day to 30/12/1899 for each accepted time.
        if (time) {
            EXPECT_EQ(time->datePart(), DateTime::Date(1899, 12, 30));
        }
    }
}

TEST(ConversoesTest, DateAndTimeTakesAnOptionalTimeAfterABlank)
{
    ScopedClock clock(kToday);
    // More than one blank may separate the parts, but at least one is needed before a time. A date
    // alone means midnight. A bad time refuses the whole text; the date is not kept without it.
    const DateCase cases[] = {
        {"14/09/2009 10:35:00", DateTime{2009, 9, 14, 10, 35, 0, 0}},
        {"14/09/2009 10:35", DateTime{2009, 9, 14, 10, 35, 0, 0}},
        {"14/09/2009  8:05:09", DateTime{2009, 9, 14, 8, 5, 9, 0}},
        {"14/09/2009", DateTime::Date(2009, 9, 14)},
        {"14/09/2009 ", DateTime::Date(2009, 9, 14)}, // a rearranged date without its time
        {"14/09/200910:35", std::nullopt},
        {"14/09/2009 25:00", std::nullopt},
        {"14/09/2009 x", std::nullopt},
        {"31/02/2009 10:00", std::nullopt},
        {"2009-09-14 10:35:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDateTime(c.text), c.expected) << '"' << c.text << '"';
}

// The expected text is a plain string and not an optional, because rearranging has no way to fail.
struct RearrangeCase
{
    const char* text;
    const char* expected;
};

TEST(ConversoesTest, YearFirstDatesAreRearrangedByCharacterPositions)
{
    // The pieces are cut by position: characters 1 to 4 are the year, 6 and 7 the month, 9 and 10
    // the day, and short input gives short or empty pieces. For "2009-9-4" these are "2009", "9-"
    // and nothing, hence "/9-/2009". ParseDate refuses both that text and "//".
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

    // The time is characters 12 to 19, so the fraction .123 falls away. The blank is added even
    // when no time follows, which is why ParseDateTime has to accept "14/09/2009 " with its
    // trailing blank.
    const RearrangeCase dateTimes[] = {
        {"2009-09-14 10:35:00", "14/09/2009 10:35:00"},
        {"2009-09-14 10:35:00.123", "14/09/2009 10:35:00"},
        {"2009-09-14", "14/09/2009 "},
        {"", "// "},
    };
    for (const auto& c : dateTimes)
        EXPECT_EQ(RearrangeDateTime(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ConversoesTest, StrictConversionsNameTheColumnAndTheValue)
{
    ScopedClock clock(kToday);
    EXPECT_EQ(StrictInteger("LPINDICE", "-4"), -4);
    EXPECT_EQ(StrictAmount("LBVALOR_GUIA", "1234,56"), db::Currency{12345600});
    EXPECT_EQ(StrictDate("LVDATA", "14/09/2009"), DateTime::Date(2009, 9, 14));
    EXPECT_EQ(StrictDateTime("LBLOTE_DATA", "14/09/2009 10:35:00"), (DateTime{2009, 9, 14, 10, 35, 0, 0}));

    // Gives the exception's message, or "no error" when the call returns, so a conversion that
    // wrongly succeeds fails on the comparison instead of passing unnoticed.
    const auto message = [](auto&& convert) -> std::string {
        try {
            convert();
        } catch (const ConversionError& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([] { StrictInteger("LRUSOFORMULARIO", "12A"); }),
              "LRUSOFORMULARIO: \"12A\" is not a whole number");
    EXPECT_EQ(message([] { StrictInteger("LPINDICE", ""); }), "LPINDICE: \"\" is not a whole number");
    EXPECT_EQ(message([] { StrictAmount("LBVALOR_GUIA", "1,234,56"); }), "LBVALOR_GUIA: \"1,234,56\" is not an amount");
    // "//" is what RearrangeDate makes of an empty text, so a missing year-first date shows up in
    // a message in this form.
    EXPECT_EQ(message([] { StrictDate("LVDATA", "//"); }), "LVDATA: \"//\" is not a date");
    EXPECT_EQ(message([] { StrictDateTime("LBDATA_GERACAO", "2009-09-14"); }),
              "LBDATA_GERACAO: \"2009-09-14\" is not a date and time");
}

TEST(ConversoesTest, DatesAreFormattedWithLeadingZeros)
{
    // Month, day, hour and minute each have a single digit here, so a missing zero would show in
    // the expected text. Seconds are cut and not rounded: 23:59:59 stays 23:59 and does not move
    // into the next year.
    const DateTime when{2009, 9, 4, 8, 5, 7, 0};
    EXPECT_EQ(FormatYearMonthDay(when), "20090904");
    EXPECT_EQ(FormatDayMonthYear(when), "04/09/2009");
    EXPECT_EQ(FormatDayMonthYearHourMinute(when), "04/09/2009 08:05");
    EXPECT_EQ(FormatDayMonthYearHourMinute(DateTime{2009, 12, 31, 23, 59, 59, 0}), "31/12/2009 23:59");
}

TEST(ConversoesTest, NumbersReadFromTheDatabaseBecomeDecimalText)
{
    // An empty Value gives empty text. Doubles and currencies lose needless decimals, so 1234.0
    // gives "1234" and 10000 ten-thousandths give "1". A string is passed on as it is, leading
    // zeros included.
    EXPECT_EQ(NumberText(db::Value{}), "");
    EXPECT_EQ(NumberText(db::Value{int64_t{42}}), "42");
    EXPECT_EQ(NumberText(db::Value{1234.0}), "1234");
    EXPECT_EQ(NumberText(db::Value{-3.0}), "-3");
    EXPECT_EQ(NumberText(db::Value{12.5}), "12,5");
    EXPECT_EQ(NumberText(db::Value{db::Currency{125000}}), "12,5");
    EXPECT_EQ(NumberText(db::Value{db::Currency{-72500}}), "-7,25");
    EXPECT_EQ(NumberText(db::Value{db::Currency{10000}}), "1");
    EXPECT_EQ(NumberText(db::Value{std::string("0077")}), "0077");
}

// The column rules on fields of the column types they serve.
class ColumnRulesTest : public ::testing::Test
{
protected:
    // Being a member, the fixed clock is in place before a test body runs and lasts until the
    // fixture is destroyed.
    ScopedClock clock{kToday};
    db::Field integer{"LRSTATUS", db::FieldType::Integer, 0, 0, false};
    db::Field text{"VEICODMUNICIPIO", db::FieldType::Text, 5, 0, false};
    db::Field date{"LRCONTRATO_DATA", db::FieldType::Timestamp, 0, 0, false};
    db::Field amount{"LRVALOR_CRV", db::FieldType::Numeric, 0, -2, false};
    db::Field number{"LRCODPROPRIETARIO", db::FieldType::Float, 0, 0, false};
};

TEST_F(ColumnRulesTest, IntegerRulesFallBackOrFail)
{
    // Malformed text is no error for this setter; it leaves a null, where SetStrictInteger throws
    // for the same "12A".
    SetInteger(integer, "12A");
    EXPECT_TRUE(integer.isNull());
    SetInteger(integer, "-5");
    EXPECT_EQ(integer.asInteger(), -5);
    SetIntegerElse(integer, "12A", 999999);
    EXPECT_EQ(integer.asInteger(), 999999);
    SetIntegerElse(integer, "", 99);
    EXPECT_EQ(integer.asInteger(), 99);
    SetIntegerElse(integer, "7", 99);
    EXPECT_EQ(integer.asInteger(), 7);

    SetStrictInteger(integer, "");
    EXPECT_TRUE(integer.isNull());
    SetStrictInteger(integer, "12");
    EXPECT_EQ(integer.asInteger(), 12);
    EXPECT_THROW(SetStrictInteger(integer, "12A"), ConversionError);
}

TEST_F(ColumnRulesTest, TextRulesCutAndDefault)
{
    SetText(text, "123456789");
    EXPECT_EQ(text.asText(), "12345");
    SetText(text, "");
    EXPECT_TRUE(text.isNull());
    // The default stands in for empty text only; "35" is shorter than the column and is stored
    // without padding.
    SetTextElse(text, "", "9999");
    EXPECT_EQ(text.asText(), "9999");
    SetTextElse(text, "35", "9999");
    EXPECT_EQ(text.asText(), "35");
}

TEST_F(ColumnRulesTest, DateRulesFallBackToNullOrNow)
{
    SetDate(date, "31/02/2009");
    EXPECT_TRUE(date.isNull());
    // The same impossible date that SetDate turns into a null gives the current moment here, with
    // its time of 09:15:30 and not just the day.
    SetDateElseNow(date, "31/02/2009");
    EXPECT_EQ(date.asDateTime(), kToday);
    SetDateElseNow(date, "14/09/2009");
    EXPECT_EQ(date.asDateTime(), DateTime::Date(2009, 9, 14));
    // The time must be readable although it is then dropped: 10:20:30 leaves midnight of that day,
    // but the unfinished "10:" below leaves a null.
    SetDatePart(date, "14/09/2009 10:20:30");
    EXPECT_EQ(date.asDateTime(), DateTime::Date(2009, 9, 14));
    SetDatePart(date, "14/09/2009 10:");
    EXPECT_TRUE(date.isNull());
    SetTime(date, "08:30");
    EXPECT_EQ(date.asDateTime(), DateTime::TimeOfDay(8, 30, 0));
    SetTime(date, "14/09/2009");
    EXPECT_TRUE(date.isNull());
}

TEST_F(ColumnRulesTest, AmountAndNumberRules)
{
    SetAmount(amount, "1234,56");
    // Reading the stored value back through NumberText checks the setter and the database-to-text
    // direction together.
    EXPECT_EQ(NumberText(amount.value()), "1234,56");
    SetAmount(amount, "1.234,56");
    EXPECT_TRUE(amount.isNull());

    // The strict number setter treats empty text as a null and throws only for text that is
    // present and malformed.
    SetStrictNumber(number, "");
    EXPECT_TRUE(number.isNull());
    SetStrictNumber(number, "1234");
    EXPECT_EQ(number.asInteger(), 1234);
    EXPECT_THROW(SetStrictNumber(number, "12A"), ConversionError);
}

} // namespace
} // namespace vantrel::import
