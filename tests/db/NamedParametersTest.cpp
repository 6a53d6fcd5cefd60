/*
 * Checks how statements with :NAME parameters are rewritten for Firebird, which knows only "?"
 * markers, and how values are bound by name. The table-driven half needs no database: it compares
 * the output of ParseNamedParameters for one SQL text per row. The other half runs a Query against
 * a test database filled by SeedCompany, in the order setSql, setParam, open, field. A Query is
 * closed before it takes new values for the same statement.
 */
#include "db/NamedParameters.h"

#include "db/Connection.h"
#include "db/Database.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using vantrel::db::DbError;
using vantrel::db::ParseNamedParameters;
using vantrel::db::Query;
using vantrel::db::Session;
using vantrel::test::TestDatabase;

namespace
{

struct ParseCase
{
    const char* sql;
    const char* positional;
    std::vector<std::string> names;
    // One entry for each "?", holding an index into names. With names {"X", "Y"}, the positions
    // {0, 1, 0} mean that the first and third markers take X and the second takes Y.
    std::vector<size_t> positions;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it, a failure would show the parameter as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.sql;
}

class NamedParameterScan : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(NamedParameterScan, MapsNamesToPositions)
{
    const auto parsed = ParseNamedParameters(GetParam().sql);
    EXPECT_EQ(parsed.positional, GetParam().positional);
    EXPECT_EQ(parsed.names, GetParam().names);
    EXPECT_EQ(parsed.nameOfPosition, GetParam().positions);
}

// Names come out in upper case and may contain digits, "_" and "$". A doubled quote does not end a
// text, so in 'it''s :NOT' the colon is still inside it. A "--" comment ends at the line break,
// and q'{...}' only at }', which is why the lone quote within it changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, NamedParameterScan,
    ::testing::Values(
        ParseCase{"SELECT 1 FROM T", "SELECT 1 FROM T", {}, {}},
        ParseCase{"UPDATE T SET A = :A WHERE K = :OLD_K", "UPDATE T SET A = ? WHERE K = ?", {"A", "OLD_K"}, {0, 1}},
        // A repeated name is bound at every one of its positions, whatever its case.
        ParseCase{"WHERE A = :x OR B = :Y OR C = :X", "WHERE A = ? OR B = ? OR C = ?", {"X", "Y"}, {0, 1, 0}},
        ParseCase{"WHERE A = ':NOT' AND B = :B", "WHERE A = ':NOT' AND B = ?", {"B"}, {0}},
        ParseCase{"WHERE A = 'it''s :NOT' AND B = :B", "WHERE A = 'it''s :NOT' AND B = ?", {"B"}, {0}},
        ParseCase{"SELECT \":NOT\" FROM T WHERE B=:B", "SELECT \":NOT\" FROM T WHERE B=?", {"B"}, {0}},
        ParseCase{"SELECT A -- :NOT here\nFROM T WHERE B=:B", "SELECT A -- :NOT here\nFROM T WHERE B=?", {"B"}, {0}},
        ParseCase{"SELECT A /* :NOT\n:NEITHER */ FROM T WHERE B=:B",
                  "SELECT A /* :NOT\n:NEITHER */ FROM T WHERE B=?",
                  {"B"},
                  {0}},
        ParseCase{"SELECT q'{a :NOT ' b}' FROM T WHERE B=:B", "SELECT q'{a :NOT ' b}' FROM T WHERE B=?", {"B"}, {0}},
        ParseCase{"WHERE A=:A1_$X AND B=:B", "WHERE A=? AND B=?", {"A1_$X", "B"}, {0, 1}},
        // A colon not followed by a name, and an unterminated quote, are left as they are.
        ParseCase{"SELECT ': ' || :A FROM T", "SELECT ': ' || ? FROM T", {"A"}, {0}},
        ParseCase{"SELECT 'open :A", "SELECT 'open :A", {}, {}}));

class NamedParametersOnDatabase : public ::testing::Test
{
protected:
    // Runs after the members below are constructed, so the session already exists when the rows
    // are inserted.
    void SetUp() override { vantrel::test::SeedCompany(file); }

    // The order of these three matters: db is built from the settings of file, and query from db.
    // They are destroyed in reverse, the query first and the database last.
    TestDatabase file;
    Session db{file.settings()};
    Query query{db};
};

TEST_F(NamedParametersOnDatabase, RepeatedNameTakesTheOneValueEverywhere)
{
    // The casts give the markers a type, which Firebird cannot derive from a bare parameter in a
    // select list. The single value "2" serves all three markers: twice as text, giving "2-2", and
    // once as the integer that selects the row.
    query.setSql("SELECT CAST(:v AS VARCHAR(10)) || '-' || CAST(:V AS VARCHAR(10)) AS PAIR, LJNOME FROM CDLOJA "
                 "WHERE LJCODIGO = CAST(:v AS INTEGER)");
    query.setParam("V", std::string("2"));
    query.open();
    ASSERT_FALSE(query.isEmpty());
    EXPECT_EQ(query.field("pair").asText(), "2-2");
    EXPECT_EQ(query.field("LJNOME").asText(), "ZONA SUL   ");
}

TEST_F(NamedParametersOnDatabase, QuotedTextAndCommentsAreNotParameters)
{
    query.setSql("SELECT ':NOME' AS T /* :A */ FROM CDLOJA -- :B\n WHERE LJNOME <> ':NOME' AND LJCODIGO = :COD");
    // NOME and A occur only inside a quoted text and a comment, so the statement has no such
    // parameters, and binding one is an error instead of being ignored.
    EXPECT_THROW(query.setParam("NOME", std::string("x")), DbError);
    EXPECT_THROW(query.setParam("A", std::string("x")), DbError);
    // A leading colon and lower case are accepted in the name.
    query.setParam(":cod", int64_t{1});
    query.open();
    EXPECT_EQ(query.field("T").asText(), ":NOME");
    EXPECT_EQ(query.rowCount(), 1);
}

TEST_F(NamedParametersOnDatabase, UnboundParameterIsNamedInTheError)
{
    query.setSql("SELECT LJNOME FROM CDLOJA WHERE LJCODIGO = :COD AND LJNOME = :NOME");
    query.setParam("COD", int64_t{1});
    try {
        query.open();
        FAIL() << "opened with an unbound parameter";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("NOME"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(query.isOpen());

    // Setting the statement again clears the values bound to the previous one.
    query.setSql("SELECT LJNOME FROM CDLOJA WHERE LJCODIGO = :COD AND LJNOME = :NOME");
    // Only NOME is bound this time. Had COD kept its 1 from before, the statement would open and
    // the check below would fail.
    query.setParam("NOME", std::string("CENTRO"));
    EXPECT_THROW(query.open(), DbError);
}

TEST_F(NamedParametersOnDatabase, ServerConvertsTextToTheParameterType)
{
    query.setSql("SELECT LJNOME FROM CDLOJA WHERE LJCODIGO = :LJCODIGO");
    query.setParam("LJCODIGO", std::string("2"));
    query.open();
    EXPECT_EQ(query.field(0).asText(), "ZONA SUL   ");

    // A text that is no number meets Firebird's own conversion error.
    query.close();
    query.setParam("LJCODIGO", std::string("2A"));
    try {
        query.open();
        FAIL() << "a text that is no number was accepted for an integer column";
    } catch (const DbError& e) {
        // A nonzero code shows that the error carries Firebird's own code, unlike a refusal made
        // before the server was asked.
        EXPECT_NE(e.iscCode(), 0);
        EXPECT_NE(std::string(e.what()).find("conversion"), std::string::npos) << e.what();
    }
}

TEST_F(NamedParametersOnDatabase, NullKeepsTheParameterTypeAndMatchesNothing)
{
    // With COD null, "LJCODIGO = :COD" is unknown for every row, but ":COD IS NULL" is true, so
    // both seeded rows count. The second statement has only the comparison, and therefore finds
    // none.
    query.setSql("SELECT COUNT(*) FROM CDLOJA WHERE LJCODIGO = :COD OR :COD IS NULL");
    query.setParam("COD", std::monostate{});
    query.open();
    EXPECT_EQ(query.field(0).asInteger(), 2);
    query.setSql("SELECT COUNT(*) FROM CDLOJA WHERE LJNOME = :NOME");
    query.setParam("NOME", std::monostate{});
    query.open();
    EXPECT_EQ(query.field(0).asInteger(), 0);
}

TEST_F(NamedParametersOnDatabase, TextsOfManyLengthsReuseTheStatement)
{
    // Lengths cross several capacity steps of the declared VARCHAR; every one must compare exactly.
    file.exec("INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (3, '" + std::string(40, 'L') + "')");
    query.setSql("SELECT COUNT(*) FROM CDLOJA WHERE LJNOME = :NOME");
    // The lengths run 6, 40, 11, 8, 39 and 0, up and down, so a length or a tail kept from an
    // earlier value would give a wrong count. The 39 letters padded with one blank still differ
    // from the stored 40, hence 0.
    for (const std::string& name : {std::string("CENTRO"), std::string(40, 'L'), std::string("ZONA SUL   "),
                                    std::string("ZONA SUL"), std::string(39, 'L'), std::string()}) {
        query.close();
        query.setParam("NOME", name);
        query.open();
        // Firebird compares texts as if padded with blanks: "ZONA SUL" finds "ZONA SUL   ".
        const int expected = name.empty() || name == std::string(39, 'L') ? 0 : 1;
        EXPECT_EQ(query.field(0).asInteger(), expected) << name;
    }
}

} // namespace
