/*
 * Sets fields of LCRENAVAM records through a DeskDatabase and compares what the table then holds,
 * read as text through the TestDatabase. A test takes the dataset from newRecord, sets further
 * fields, and must call post and then CommitPoint before stored can see the row. The refusal cases
 * end at the exception and post nothing. ReadValuesAsText goes the other way: SQL inserts the row
 * and the typed getters read it.
 */
#include "import/DeskDatabase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

// The rules for setting a field, checked through real columns: the widths, types and scales come
// from the desk tables' own description, and what is stored is read back over another attachment.

using vantrel::DateTime;
using vantrel::db::Currency;
using vantrel::db::DbError;
using vantrel::db::DeskDatabase;
using vantrel::db::FieldType;
using vantrel::test::TestDatabase;

namespace
{

// GoogleTest builds a new fixture object for each test, so every test can begin at record number
// 1.
class FieldRules : public ::testing::Test
{
protected:
    // A new process record with its key filled, ready for one more field to be set.
    vantrel::db::Dataset& newRecord(int number)
    {
        // The result is the shared processRecords dataset, not a separate record: the next call
        // appends again, so post the current record first if it is to be kept.
        auto& renavam = desk.processRecords;
        renavam.open();
        renavam.append();
        // The date is the same for all records, so within one test the number alone must tell them
        // apart.
        renavam.field("LRPROCESSO_DATA").setText("20090914");
        renavam.field("LRPROCESSO_NRO").setInteger(number);
        return renavam;
    }

    // The column text goes into the SQL as it stands, so an expression such as OCTET_LENGTH(...)
    // works too. A null comes back as "<null>", which keeps it apart from an empty text.
    std::string stored(const std::string& column, int number)
    {
        return file.scalar("SELECT " + column + " FROM LCRENAVAM WHERE LRPROCESSO_NRO = " + std::to_string(number));
    }

    // Must stay declared before desk, whose initializer calls file.settings(); desk is then also
    // destroyed first.
    TestDatabase file;
    DeskDatabase desk{file.settings()};
};

TEST_F(FieldRules, TypesAndWidthsComeFromTheTable)
{
    // Never posted: the record is there only so that its field descriptions can be read.
    auto& r = newRecord(1);
    EXPECT_EQ(r.field("LRESPELHO_ANT").type(), FieldType::Text);
    EXPECT_EQ(r.field("LRESPELHO_ANT").charLength(), 15);
    EXPECT_EQ(r.field("LRATIVO").charLength(), 1);
    EXPECT_EQ(r.field("LR_SOLVA_RETORNO_CONSULTA").charLength(), 255);
    EXPECT_EQ(r.field("LRFICHA").type(), FieldType::Integer);
    EXPECT_EQ(r.field("LRCODPROPRIETARIO").type(), FieldType::Float);
    EXPECT_EQ(r.field("LRVALOR_CRV").type(), FieldType::Numeric);
    // The scale is a power of ten: at -2 the column holds hundredths, so 12,50 is kept as the
    // integer 1250.
    EXPECT_EQ(r.field("LRVALOR_CRV").scale(), -2);
    // Four bytes hold at most 2147483647 hundredths, which makes 21474836,47 the largest amount
    // accepted below.
    EXPECT_EQ(r.field("LRVALOR_CRV").storageBytes(), 4);
    EXPECT_EQ(r.field("LRSTATUS_FINANCEIRO").storageBytes(), 8);
    EXPECT_EQ(r.field("LRCONTRATO_DATA").type(), FieldType::Timestamp);
    EXPECT_TRUE(r.field("LRPROCESSO_NRO").required());
    EXPECT_FALSE(r.field("LRFICHA").required());
    EXPECT_EQ(desk.accessHistory.definition().fields.size(), 3u);
}

TEST_F(FieldRules, TextIsCutToTheColumnWidthAndEmptyTextStoresNull)
{
    auto& r = newRecord(1);
    r.field("LRESPELHO_ANT").setText("123456789012345678901234567890");
    r.field("LRUF_ESPELHO_ANT").setText("");
    r.field("LRATIVO").setText("SIM");
    r.field("LRCHASSI").setText("9BW ZZZ 377 VT004251"); // inner blanks are kept
    r.field("LRUSUARIO").setText("  x  ");               // and so are blanks around
    // Read before post: the cut to 15 characters is made by setText itself, not by the database.
    EXPECT_EQ(r.field("LRESPELHO_ANT").asText(), "123456789012345");
    // A null also reads as "" through asText, so only isNull can prove that no empty string was
    // set.
    EXPECT_TRUE(r.field("LRUF_ESPELHO_ANT").isNull());
    r.post();
    desk.CommitPoint();
    EXPECT_EQ(stored("LRESPELHO_ANT", 1), "123456789012345");
    EXPECT_EQ(stored("LRUF_ESPELHO_ANT", 1), "<null>");
    EXPECT_EQ(stored("LRATIVO", 1), "S");
    EXPECT_EQ(stored("LRCHASSI", 1), "9BW ZZZ 377 VT004251");
    EXPECT_EQ(stored("LRUSUARIO", 1), "  x  ");
}

TEST_F(FieldRules, Windows1252BytesAreStoredUnchanged)
{
    // The hex escape ends at the O because that is no hex digit; a letter from A to F there would
    // become part of the escape.
    const std::string joao = "JO\xC3O";               // JOÃO in Windows-1252
    const std::string marks = "\xC7\xE7\xE9\x80\xBF"; // Ç ç é € ¿
    auto& r = newRecord(1);
    r.field("LRPROPRIETARIO_ANT").setText(joao);
    r.field("LROBSERVACAO").setText(marks);
    r.field("LRAVISAR").setText("\xC3\xC3"); // cut to one character, which is one byte
    r.post();
    desk.CommitPoint();
    EXPECT_EQ(stored("LRPROPRIETARIO_ANT", 1), joao);
    // One byte per character: J, O, C3, O. Stored as UTF-8 the name would take 5, so this catches
    // a character set conversion that the comparison of texts could hide.
    EXPECT_EQ(stored("OCTET_LENGTH(LRPROPRIETARIO_ANT)", 1), "4");
    EXPECT_EQ(stored("LROBSERVACAO", 1), marks);
    EXPECT_EQ(stored("LRAVISAR", 1), "\xC3");

    // Read back through the layer and found by a bound parameter.
    desk.lookup.setSql("SELECT LRPROPRIETARIO_ANT FROM LCRENAVAM WHERE LRPROPRIETARIO_ANT = :NOME");
    // Set after setSql and before open, and named without the colon. The row is found only if the
    // bound bytes compare equal to the stored ones.
    desk.lookup.setParam("NOME", joao);
    desk.lookup.open();
    ASSERT_FALSE(desk.lookup.isEmpty());
    EXPECT_EQ(desk.lookup.field(0).asText(), joao);
}

struct BadNumber
{
    const char* column;
    const char* text;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of BadNumber; without
// it a failing case would be shown as raw bytes.
void PrintTo(const BadNumber& c, std::ostream* os)
{
    *os << c.column << " <- '" << c.text << "'";
}

// Joins newRecord from the fixture with GetParam, and each value runs as a test of its own with
// its own database objects.
class FieldRulesBadNumber : public FieldRules, public ::testing::WithParamInterface<BadNumber>
{
};

TEST_P(FieldRulesBadNumber, TextThatIsNoNumberThrowsNamingFieldAndValue)
{
    auto& r = newRecord(1);
    try {
        // The refusal has to come from setText, before any post. A try block is used because the
        // message is checked as well as the type.
        r.field(GetParam().column).setText(GetParam().text);
        FAIL() << GetParam().text << " was accepted by " << GetParam().column;
    } catch (const DbError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(GetParam().column), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().text), std::string::npos) << message;
    }
}

// LRFICHA 2147483648 is one past the 32-bit maximum, and LRVALOR_CRV 21474837 would need
// 2147483700 hundredths. A point is refused both as decimal sign (12.5) and between thousands
// (1.234,56). 31/02/2009 has the right form but names no real day.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRulesBadNumber,
    // Texts the regional grammar rejects (its own table is tests/text/RegionalTest.cpp), each
    // reported through the field: a date field takes the four-digit-year form only. And texts that
    // read but do not fit the column or the amount type.
    ::testing::Values(BadNumber{"LRUSOFORMULARIO", "12A"}, BadNumber{"LRUSOFORMULARIO", "1,5"},
                      BadNumber{"LRUSOFORMULARIO", " 12"}, BadNumber{"LRNOTAFISCAL_VALOR", "1.234,56"},
                      BadNumber{"LRNOTAFISCAL_VALOR", "12.5"}, BadNumber{"LRVALOR_CRV", "12.50"},
                      BadNumber{"LRVALOR_CRV", "-"}, BadNumber{"LRFICHA", "2147483648"},
                      BadNumber{"LRFICHA", "99999999999999999999"}, BadNumber{"LRNOTAFISCAL_VALOR", "1e5"},
                      BadNumber{"LRVALOR_CRV", "1,2,3"}, BadNumber{"LRVALOR_CRV", "21474837"},
                      BadNumber{"LRSTATUS_FINANCEIRO", "922337203685477"}, BadNumber{"LRCONTRATO_DATA", "2009-09-14"},
                      BadNumber{"LRCONTRATO_DATA", "31/02/2009"}, BadNumber{"LRCONTRATO_DATA", "14/09/09"}));

// The two texts differ in form: input has a decimal comma and day-first dates, while the expected
// text has a point and year-first dates.
struct Stored
{
    const char* column;
    const char* text;
    const char* expected; // as the other attachment reads it
};

TEST_F(FieldRules, NumbersInTheRegionalFormAndTheirRounding)
{
    // Rounding runs twice, and the first pass can decide the second: 0,00495 rises to 0,0050 and
    // ends as 0,01, while 0,0049 already has four decimals and falls to 0,00. A small negative
    // such as -0,004 becomes zero without a sign.
    const std::vector<Stored> cases = {
        // numeric(9,2): kept to 4 decimals, then to the column's 2, half away from zero
        {"LRVALOR_CRV", "12,50", "12.50"},
        {"LRVALOR_CRV", "-7,25", "-7.25"},
        {"LRVALOR_CRV", "+3,1", "3.10"},
        {"LRVALOR_CRV", "1234", "1234.00"},
        {"LRVALOR_CRV", ",5", "0.50"},
        {"LRVALOR_CRV", "0,005", "0.01"},
        {"LRVALOR_CRV", "-0,005", "-0.01"},
        {"LRVALOR_CRV", "0,0049", "0.00"},
        {"LRVALOR_CRV", "0,00495", "0.01"}, // 0,0050 at 4 decimals, then 0,01
        {"LRVALOR_CRV", "1,23449", "1.23"},
        {"LRVALOR_CRV", "21474836,47", "21474836.47"},
        {"LRVALOR_CRV", "-0,004", "0.00"},
        {"LRSTATUS_FINANCEIRO", "123456789012,34", "123456789012.34"},
        // double precision: regional form, whole numbers too
        {"LRNOTAFISCAL_VALOR", "1234,56", "1234.56"},
        {"LRNOTAFISCAL_VALOR", "-0,1", "-0.1"},
        {"LRNOTAFISCAL_VALOR", "42", "42"},
        {"LRNOTAFISCAL_VALOR", "007,50", "7.5"},
        // integer: decimal with an optional sign
        {"LRSTATUS", "-5", "-5"},
        {"LRSTATUS", "+7", "7"},
        {"LRSTATUS", "2147483647", "2147483647"},
        {"LRSTATUS", "-2147483648", "-2147483648"},
        {"LRSTATUS", "", "<null>"},
        {"LRVALOR_CRV", "", "<null>"},
        {"LRNOTAFISCAL_VALOR", "", "<null>"},
        // dates in the short form, with an optional time
        {"LRCONTRATO_DATA", "14/09/2009", "2009-09-14 00:00:00"},
        {"LRCONTRATO_DATA", "4/9/2009 8:05", "2009-09-04 08:05:00"},
        {"LRCONTRATO_DATA", "29/02/2008 23:59:59", "2008-02-29 23:59:59"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Stored& c = cases[i];
        SCOPED_TRACE(std::string(c.column) + " <- '" + c.text + "'");
        // Case i is stored as record i + 1, and the reading loop below relies on the same
        // numbering.
        auto& r = newRecord(static_cast<int>(i) + 1);
        r.field(c.column).setText(c.text);
        r.post();
    }
    // One commit covers all cases, so an exception in the first loop ends the test before anything
    // is compared.
    desk.CommitPoint();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Stored& c = cases[i];
        EXPECT_EQ(stored(c.column, static_cast<int>(i) + 1), c.expected) << c.column << " <- '" << c.text << "'";
    }
}

TEST_F(FieldRules, ValuesOfOtherTypesAreStoredInTheFieldsType)
{
    auto& r = newRecord(1);
    // Currency counts ten-thousandths, so 123455 is 12,3455; in the same way -25000 below is -2,5
    // and -15000 is -1,5, which an integer field rounds to -2.
    r.field("LRVALOR_CRV").setCurrency(Currency{123455}); // 12,3455 -> 12,35
    // 0.125 is exact in binary, so this is a true tie at the third decimal.
    r.field("LRSTATUS_FINANCEIRO").setFloat(0.125);       // 0,1250 -> 0,13
    r.field("LRCODPROPRIETARIO").setInteger(1234);
    r.field("LRNOTAFISCAL_VALOR").setCurrency(Currency{-25000});
    r.field("LRFICHA").setFloat(2.5); // half away from zero
    r.field("LRLOJA").setCurrency(Currency{-15000});
    r.field("LRESPELHO_ANT").setInteger(-42);
    // The last member counts ten-thousandths of a second: 1234 is read back as .1234.
    r.field("LRCONTRATO_DATA").setDateTime(DateTime{2009, 9, 14, 10, 35, 7, 1234});
    // A time without a date is stored on the day 1899-12-30.
    r.field("LR_SOLVA_HORA_INC").setDateTime(DateTime::TimeOfDay(8, 30, 0));
    // 2^40 does not fit 32 bits and must throw; plain truncation would store 0 unnoticed.
    EXPECT_THROW(r.field("LRSTATUS").setInteger(int64_t{1} << 40), DbError);
    EXPECT_THROW(r.field("LRSTATUS").setDateTime(DateTime::Date(2009, 9, 14)), DbError);
    // A refused call must leave the record usable and the field as it was: post still follows, and
    // LRCONTRATO_DATA is read back with the value set before this line.
    EXPECT_THROW(r.field("LRCONTRATO_DATA").setDateTime(DateTime::Date(2009, 2, 30)), DbError);
    r.post();
    desk.CommitPoint();
    EXPECT_EQ(stored("LRVALOR_CRV", 1), "12.35");
    EXPECT_EQ(stored("LRSTATUS_FINANCEIRO", 1), "0.13");
    EXPECT_EQ(stored("LRCODPROPRIETARIO", 1), "1234");
    EXPECT_EQ(stored("LRNOTAFISCAL_VALOR", 1), "-2.5");
    EXPECT_EQ(stored("LRFICHA", 1), "3");
    EXPECT_EQ(stored("LRLOJA", 1), "-2");
    EXPECT_EQ(stored("LRESPELHO_ANT", 1), "-42");
    EXPECT_EQ(stored("LRCONTRATO_DATA", 1), "2009-09-14 10:35:07.1234");
    EXPECT_EQ(stored("LR_SOLVA_HORA_INC", 1), "1899-12-30 08:30:00");
}

TEST_F(FieldRules, ReadValuesAsText)
{
    // Columns left out here, such as LRSTATUS and LR_DATA_PRONTO, serve as the null cases below.
    file.exec("INSERT INTO LCRENAVAM (LRPROCESSO_DATA, LRPROCESSO_NRO, LRCODPROPRIETARIO, LRNOTAFISCAL_VALOR, "
              "LRVALOR_CRV, LRCONTRATO_DATA, LRDATACADASTRO, LRATIVO, LRFICHA) VALUES ('20090914', 1, 1234, 12.5, 7, "
              "'2009-09-14', '2009-09-14 10:35:00', 'S', 1002)");
    auto& r = desk.processRecords;
    r.open();
    ASSERT_FALSE(r.isEmpty());
    EXPECT_EQ(r.field("LRCODPROPRIETARIO").asText(), "1234"); // a whole code reads without decimals
    EXPECT_EQ(r.field("LRNOTAFISCAL_VALOR").asText(), "12,5");
    // A numeric column shows all the decimals of its scale, so 7 reads as 7,00, whereas the double
    // above shows only those it needs.
    EXPECT_EQ(r.field("LRVALOR_CRV").asText(), "7,00");
    // A timestamp at midnight reads as the date alone; LRDATACADASTRO has a time and shows it down
    // to the seconds.
    EXPECT_EQ(r.field("LRCONTRATO_DATA").asText(), "14/09/2009");
    EXPECT_EQ(r.field("LRDATACADASTRO").asText(), "14/09/2009 10:35:00");
    EXPECT_EQ(r.field("LRFICHA").asText(), "1002");
    EXPECT_EQ(r.field("LRFICHA").asInteger(), 1002);
    EXPECT_EQ(r.field("LRCODPROPRIETARIO").asInteger(), 1234);
    EXPECT_EQ(r.field("LRSTATUS").asText(), "");
    // Null reads as 0 here, so a caller that must tell it from a stored zero has to ask isNull.
    EXPECT_EQ(r.field("LRSTATUS").asInteger(), 0);
    EXPECT_EQ(r.field("LRDATACADASTRO").asDateTime(), (DateTime{2009, 9, 14, 10, 35, 0, 0}));
    EXPECT_FALSE(r.field("LR_DATA_PRONTO").asDateTime().has_value());
    // Text that is no number throws instead of reading as 0 the way a null does.
    EXPECT_THROW(r.field("LRATIVO").asInteger(), DbError);

    // GEN_ID advances the generator when the row is read, so the 1 expected below holds only while
    // nothing else in this database has drawn from it.
    desk.lookup.setSql("SELECT CURRENT_DATE AS DATA_SERVER, GEN_ID(ULTIMO_PROCESSO_DIA, 1) AS PDIA, "
                       "CAST('AB' AS CHAR(5)) AS PADDED FROM RDB$DATABASE");
    desk.lookup.open();
    // Field names are matched without regard to case: the query calls this column DATA_SERVER.
    EXPECT_EQ(desk.lookup.field("data_server").type(), FieldType::Date);
    EXPECT_TRUE(desk.lookup.field("data_server").asDateTime().has_value());
    EXPECT_EQ(desk.lookup.field("PDIA").asText(), "1");
    EXPECT_EQ(desk.lookup.field("padded").asText(), "AB   "); // CHAR keeps its padding
}

} // namespace
