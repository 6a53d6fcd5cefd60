/*
 * Checks conversions that throw, the text form of values read from a database, and the setters
 * that turn text into the content of a db::Field. The plain tests call the conversions directly.
 * ColumnRulesTest gives each test its own new fields, and the calls inside a test run in order on
 * one field, so each check reads what the setter just before it left there. Where the current time
 * could matter, a ScopedClock holds it at kToday.
 */
#include "import/Conversions.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vantrel::import
{
namespace
{

// The conversions over the regional grammar (whose cases, with the rearranging of year-first
// texts, are in tests/text/RegionalTest.cpp): the strict forms, the decimal text of database
// numbers and the column rules. The two-digit years below depend on the current year; the tests fix it.
const DateTime kToday{2025, 6, 1, 9, 15, 30, 0};

TEST(ConversionsTest, StrictConversionsNameTheColumnAndTheValue)
{
    ScopedClock clock(kToday);
    EXPECT_EQ(StrictInteger("LPINDICE", "-4"), -4);
    // Currency counts ten-thousandths, so 1234,56 is 1234.56 * 10000 = 12345600.
    EXPECT_EQ(StrictAmount("LBVALOR_GUIA", "1234,56"), db::Currency{12345600});
    EXPECT_EQ(StrictDate("LVDATA", "14/09/2009"), DateTime::Date(2009, 9, 14));
    EXPECT_EQ(StrictDateTime("LBLOTE_DATA", "14/09/2009 10:35:00"), (DateTime{2009, 9, 14, 10, 35, 0, 0}));

    // Turns the outcome into text, so one comparison proves both that the call threw and what it
    // said. A call that returns gives "no error" and fails the comparison; an exception of another
    // type is not caught here and fails the test.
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
    EXPECT_EQ(message([] { StrictDate("LVDATA", "//"); }), "LVDATA: \"//\" is not a date");
    EXPECT_EQ(message([] { StrictDateTime("LBDATA_GERACAO", "2009-09-14"); }),
              "LBDATA_GERACAO: \"2009-09-14\" is not a date and time");
}

TEST(ConversionsTest, NumbersReadFromTheDatabaseBecomeDecimalText)
{
    EXPECT_EQ(NumberText(db::Value{}), "");
    EXPECT_EQ(NumberText(db::Value{int64_t{42}}), "42");
    EXPECT_EQ(NumberText(db::Value{1234.0}), "1234");
    EXPECT_EQ(NumberText(db::Value{-3.0}), "-3");
    EXPECT_EQ(NumberText(db::Value{12.5}), "12,5");
    // 125000 ten-thousandths are 12.5000; the trailing zeros go and the comma marks the decimals.
    EXPECT_EQ(NumberText(db::Value{db::Currency{125000}}), "12,5");
    EXPECT_EQ(NumberText(db::Value{db::Currency{-72500}}), "-7,25");
    EXPECT_EQ(NumberText(db::Value{db::Currency{10000}}), "1");
    EXPECT_EQ(NumberText(db::Value{std::string("0077")}), "0077");
}

// The column rules on fields of the column types they serve.
class ColumnRulesTest : public ::testing::Test
{
protected:
    ScopedClock clock{kToday};
    db::Field integer{"LRSTATUS", db::FieldType::Integer, 0, 0, false};
    // The size of 5 is the length that SetText cuts to.
    db::Field text{"VEICODMUNICIPIO", db::FieldType::Text, 5, 0, false};
    db::Field date{"LRCONTRATO_DATA", db::FieldType::Timestamp, 0, 0, false};
    db::Field amount{"LRVALOR_CRV", db::FieldType::Numeric, 0, -2, false};
    db::Field number{"LRCODPROPRIETARIO", db::FieldType::Float, 0, 0, false};
};

TEST_F(ColumnRulesTest, IntegerRulesFallBackOrFail)
{
    SetInteger(integer, "12A");
    EXPECT_TRUE(integer.isNull());
    SetInteger(integer, "-5");
    EXPECT_EQ(integer.asInteger(), -5);
    // The fallback replaces malformed text here and empty text below; a readable number such as 7
    // wins over it.
    SetIntegerElse(integer, "12A", 999999);
    EXPECT_EQ(integer.asInteger(), 999999);
    SetIntegerElse(integer, "", 99);
    EXPECT_EQ(integer.asInteger(), 99);
    SetIntegerElse(integer, "7", 99);
    EXPECT_EQ(integer.asInteger(), 7);

    // Empty text is a null for the setter, whereas StrictInteger itself throws on it. Only text
    // that is present but malformed throws from both.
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
    SetTextElse(text, "", "9999");
    EXPECT_EQ(text.asText(), "9999");
    SetTextElse(text, "35", "9999");
    EXPECT_EQ(text.asText(), "35");
}

TEST_F(ColumnRulesTest, DateRulesFallBackToNullOrNow)
{
    SetDate(date, "31/02/2009");
    EXPECT_TRUE(date.isNull());
    SetDateElseNow(date, "31/02/2009");
    EXPECT_EQ(date.asDateTime(), kToday);
    SetDateElseNow(date, "14/09/2009");
    EXPECT_EQ(date.asDateTime(), DateTime::Date(2009, 9, 14));
    SetDatePart(date, "14/09/2009 10:20:30");
    EXPECT_EQ(date.asDateTime(), DateTime::Date(2009, 9, 14));
    // The date is good but the time stops after "10:", and that is enough to make the whole field
    // null.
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
    EXPECT_EQ(NumberText(amount.value()), "1234,56");
    // The dot is refused rather than skipped, and the 1234,56 set before does not survive the
    // failure.
    SetAmount(amount, "1.234,56");
    EXPECT_TRUE(amount.isNull());

    SetStrictNumber(number, "");
    EXPECT_TRUE(number.isNull());
    SetStrictNumber(number, "1234");
    EXPECT_EQ(number.asInteger(), 1234);
    EXPECT_THROW(SetStrictNumber(number, "12A"), ConversionError);
}

} // namespace
} // namespace vantrel::import
