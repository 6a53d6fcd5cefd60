/*
 * Checks the database test helpers against themselves. Each database test builds its own
 * TestDatabase, writes rows through exec, and reads them back as text through scalar and column or
 * as a row total through count. Inner scopes end a database's life early so that its file can be
 * looked for afterwards. The last test needs no database and covers only the byte-exact file
 * helpers.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using vantrel::test::TempDir;
using vantrel::test::TestDatabase;

// The fixtures every database test stands on: a fresh copy of the schema, deleted afterwards, and
// the rendering of values that the other tests compare against.

TEST(TestDatabaseFixture, EachDatabaseIsAFreshCopyDeletedAfterwards)
{
    // Declared outside the block because the path is needed after both databases are destroyed.
    std::filesystem::path file;
    {
        TestDatabase first;
        file = first.path();
        first.exec("INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (9, 'X')");
        // Created after the insert and while first is still open, so a shared file would show up
        // as a count of 1 here.
        TestDatabase second;
        EXPECT_NE(second.path(), first.path());
        EXPECT_EQ(first.count("CDLOJA"), 1);
        EXPECT_EQ(second.count("CDLOJA"), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(TestDatabaseFixture, DatabaseAtAChosenPath)
{
    // Outlives the inner block, so the file's absence at the end is the database's doing and not
    // the directory's cleanup.
    TempDir dir;
    {
        TestDatabase db(dir / "DB_DESPACHANTE.GDB");
        EXPECT_TRUE(std::filesystem::exists(dir / "DB_DESPACHANTE.GDB"));
        EXPECT_EQ(db.settings().databaseName, (dir / "DB_DESPACHANTE.GDB").string());
        EXPECT_EQ(db.settings().password, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "DB_DESPACHANTE.GDB"));
}

TEST(TestDatabaseFixture, RendersValuesOfEveryColumnType)
{
    TestDatabase db;
    // LRFICHA is left out on purpose: it stays NULL for the check below.
    db.exec("INSERT INTO LCRENAVAM (LRPROCESSO_DATA, LRPROCESSO_NRO, LRCODPROPRIETARIO, LRNOTAFISCAL_VALOR, "
            "LRVALOR_CRV, LRSTATUS_FINANCEIRO, LRCONTRATO_DATA, LRATIVO) "
            "VALUES ('20090914', 7, 1234, 0.1, -0.05, 12.5, '2009-09-14 10:35:00', 'S')");
    const std::string where = " FROM LCRENAVAM WHERE LRPROCESSO_NRO = 7";
    EXPECT_EQ(db.scalar("SELECT LRPROCESSO_DATA" + where), "20090914");
    EXPECT_EQ(db.scalar("SELECT LRPROCESSO_NRO" + where), "7");
    EXPECT_EQ(db.scalar("SELECT LRCODPROPRIETARIO" + where), "1234");
    EXPECT_EQ(db.scalar("SELECT LRNOTAFISCAL_VALOR" + where), "0.1");
    EXPECT_EQ(db.scalar("SELECT LRVALOR_CRV" + where), "-0.05");
    // The digits follow the column, not the literal: 12.5 comes back as 12.50, while 0.1 above
    // stays 0.1.
    EXPECT_EQ(db.scalar("SELECT LRSTATUS_FINANCEIRO" + where), "12.50");
    EXPECT_EQ(db.scalar("SELECT LRCONTRATO_DATA" + where), "2009-09-14 10:35:00");
    EXPECT_EQ(db.scalar("SELECT CAST(LRCONTRATO_DATA AS DATE)" + where), "2009-09-14");
    EXPECT_EQ(db.scalar("SELECT LRFICHA" + where), "<null>");
    // No row at all reads differently from a row holding NULL, so a wrong WHERE cannot pass for an
    // empty column.
    EXPECT_EQ(db.scalar("SELECT LRFICHA FROM LCRENAVAM WHERE 1 = 0"), "<none>");
    // CHAR(3) pads 'A' with two blanks, and the rendering must keep them.
    EXPECT_EQ(db.scalar("SELECT CAST('A' AS CHAR(3))"
                        " FROM RDB$DATABASE"),
              "A  ");
}

TEST(TestDatabaseFixture, SeedCompanyAndOwnerCodeTrigger)
{
    TestDatabase db;
    vantrel::test::SeedCompany(db, "42", "11.222.333/0001-44");
    EXPECT_EQ(db.scalar("SELECT EMREGISTROSSP FROM CDEMPRESA"), "42");
    EXPECT_EQ(db.scalar("SELECT EMCPF_CNPJ FROM CDEMPRESA"), "11.222.333/0001-44");
    EXPECT_EQ(db.column("SELECT LJNOME FROM CDLOJA ORDER BY LJCODIGO"),
              (std::vector<std::string>{"CENTRO", "ZONA SUL   "}));
    EXPECT_EQ(db.scalar("SELECT ULPROPRIETARIO FROM CDULTIMO"), "0");

    // The desk system's trigger keeps cdultimo at the highest owner code.
    db.exec(
        {"INSERT INTO CDPROPRIETARIO (PROCODIGO) VALUES (1234)", "INSERT INTO CDPROPRIETARIO (PROCODIGO) VALUES (17)"});
    // The lower code, 17, goes in last, so a trigger that merely copied the newest code would fail
    // here.
    EXPECT_EQ(db.scalar("SELECT ULPROPRIETARIO FROM CDULTIMO"), "1234");
}

TEST(TestDatabaseFixture, OwnerCodeTriggerCreatesTheMissingCounterRow)
{
    TestDatabase db;
    db.exec("INSERT INTO CDPROPRIETARIO (PROCODIGO) VALUES (5)");
    // Without SeedCompany there is no counter row to update; reading the whole column also proves
    // that exactly one row was created.
    EXPECT_EQ(db.column("SELECT ULPROPRIETARIO FROM CDULTIMO"), std::vector<std::string>{"5"});
}

TEST(TestDatabaseFixture, FailingStatementThrowsAndCommitsNothing)
{
    TestDatabase db;
    EXPECT_THROW(
        db.exec({"INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (1, 'A')", "INSERT INTO NO_SUCH_TABLE VALUES (1)"}),
        vantrel::db::DbError);
    // The first insert is valid by itself; zero rows shows that the list runs as one transaction.
    EXPECT_EQ(db.count("CDLOJA"), 0);
}

TEST(TestDatabaseFixture, FileBytesRoundTrip)
{
    TempDir dir;
    // The explicit length of 7 keeps the bytes after the embedded NUL, which a plain C string
    // would drop.
    const std::string bytes = std::string("a\r\nb\0c\xBF", 7);
    vantrel::test::WriteFileBytes(dir / "f.bin", bytes);
    EXPECT_EQ(vantrel::test::ReadFileBytes(dir / "f.bin"), bytes);
    EXPECT_THROW(vantrel::test::ReadFileBytes(dir / "missing"), std::runtime_error);
}
