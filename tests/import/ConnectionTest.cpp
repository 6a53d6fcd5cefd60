/*
 * Drives a DeskDatabase against a test database and checks the outcome from a second connection.
 * In the fixture tests desk does the work, while file seeds rows and counts what has been
 * committed. Datasets and queries share desk->session and its one transaction, so a posted row
 * stays out of file's counts until CommitPoint, disconnect, Shutdown or the destruction of desk.
 * The last tests do without the fixture and look at attaches that fail and at how error codes are
 * classified.
 */
#include "import/DeskDatabase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

// The one connection and its transaction: lazy attach, commit points that keep everything open,
// the commit at disconnect, and the errors of a database that is not there.

using vantrel::db::ConnectionSettings;
using vantrel::db::DbError;
using vantrel::db::DeskDatabase;
using vantrel::db::Query;
using vantrel::db::Session;
using vantrel::test::TempDir;
using vantrel::test::TestDatabase;

namespace
{

class Connection : public ::testing::Test
{
protected:
    // Runs on desk's session and does not commit, so the row waits in the open transaction for the
    // caller's commit point.
    void postLoja(int code, const std::string& name)
    {
        Query insert(desk->session);
        insert.setSql("INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (:LJCODIGO, :LJNOME)");
        insert.setParam("LJCODIGO", int64_t{code});
        insert.setParam("LJNOME", name);
        insert.execute();
    }

    // Goes through the dataset rather than through SQL. The callers open the main datasets first;
    // post writes the record but leaves it uncommitted.
    void postVehicle(const std::string& chassi)
    {
        auto& veiculo = desk->vehicles;
        veiculo.append();
        veiculo.field("VEICHASSI").setText(chassi);
        veiculo.post();
    }

    // Declared before desk because desk is built from its settings. Members are destroyed in
    // reverse order, so desk also lets go of the database before file goes away.
    TestDatabase file;
    std::unique_ptr<DeskDatabase> desk = std::make_unique<DeskDatabase>(file.settings());
};

TEST_F(Connection, FirstStatementAttachesInDialectThree)
{
    EXPECT_FALSE(desk->session.connected());
    desk->vehicles.close(); // closing touches nothing
    EXPECT_FALSE(desk->session.connected());
    // RDB$DATABASE is a Firebird system table with exactly one row, so this statement works
    // without any test data.
    desk->lookup.setSql("SELECT 1 FROM RDB$DATABASE");
    desk->lookup.open();
    EXPECT_TRUE(desk->session.connected());
    EXPECT_EQ(desk->session.dialect(), 3);
    // Settings can't be changed while the session is attached.
    EXPECT_THROW(desk->session.setSettings(ConnectionSettings{"/elsewhere.fdb"}), DbError);
}

TEST_F(Connection, CommitPointMakesWorkVisibleAndKeepsDatasetsAndCursorsOpen)
{
    file.exec({"INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (1, 'UM')",
               "INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (2, 'DOIS')",
               "INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (3, 'TRES')",
               "INSERT INTO CDVEICULO (VEICHASSI, VEIPLACA) VALUES ('CH0', 'ABC1234')"});
    desk->OpenMainDatasets();
    Query stores(desk->session);
    stores.setSql("SELECT LJNOME FROM CDLOJA ORDER BY LJCODIGO");
    stores.open();
    // open already stands on the first row, UM, so a single next reaches DOIS.
    ASSERT_TRUE(stores.next());
    EXPECT_EQ(stores.field(0).asText(), "DOIS");

    postVehicle("CH1");
    postLoja(4, "QUATRO");
    EXPECT_EQ(file.count("CDVEICULO"), 1) << "uncommitted rows are not seen by another connection";
    EXPECT_EQ(file.count("CDLOJA"), 3);

    desk->CommitPoint();
    // CH0 was seeded and CH1 posted, which makes 2; three seeded stores plus QUATRO make 4.
    EXPECT_EQ(file.count("CDVEICULO"), 2);
    EXPECT_EQ(file.count("CDLOJA"), 4);

    // Still open, still in place.
    EXPECT_TRUE(desk->vehicles.isOpen());
    EXPECT_TRUE(desk->processRecords.isOpen());
    EXPECT_EQ(desk->vehicles.state(), vantrel::db::Dataset::State::Browse);
    EXPECT_EQ(desk->vehicles.field("VEICHASSI").asText(), "CH1");
    EXPECT_TRUE(stores.isOpen());
    EXPECT_EQ(stores.field(0).asText(), "DOIS");
    // Moving on to TRES shows that the cursor itself outlived the commit, not just the row it had
    // already fetched. A plain commit in Firebird would have closed it.
    ASSERT_TRUE(stores.next());
    EXPECT_EQ(stores.field(0).asText(), "TRES");

    // The same transaction goes on: further work needs the next commit point.
    postVehicle("CH2");
    EXPECT_EQ(file.count("CDVEICULO"), 2);
    desk->CommitPoint();
    EXPECT_EQ(file.count("CDVEICULO"), 3);
}

TEST_F(Connection, RowsCommittedElsewhereAreSeenByTheNextStatement)
{
    desk->lookup.setSql("SELECT COUNT(*) FROM CDLOJA");
    desk->lookup.open();
    EXPECT_EQ(desk->lookup.field(0).asInteger(), 0);
    file.exec("INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (1, 'UM')");
    // The query must be opened again to run again. The count goes from 0 to 1 inside the same desk
    // transaction, which a snapshot transaction would not allow: it would keep answering 0.
    desk->lookup.close();
    desk->lookup.open();
    EXPECT_EQ(desk->lookup.field(0).asInteger(), 1);
}

TEST_F(Connection, DisconnectCommitsPendingWork)
{
    desk->OpenMainDatasets();
    postVehicle("CH1");
    desk->vehicles.append(); // an unposted record is discarded, not written
    desk->vehicles.field("VEICHASSI").setText("NEVER");
    desk->session.disconnect();
    EXPECT_FALSE(desk->session.connected());
    EXPECT_FALSE(desk->vehicles.isOpen());
    EXPECT_EQ(file.column("SELECT VEICHASSI FROM CDVEICULO"), std::vector<std::string>{"CH1"});

    // The next statement attaches again.
    desk->OpenMainDatasets();
    postVehicle("CH2");
    // This resets the unique_ptr and so destroys the whole DeskDatabase, unlike session.reset(),
    // which drops the connection and leaves the object usable.
    desk.reset(); // exit: the destructor closes and commits
    EXPECT_EQ(file.count("CDVEICULO"), 2);
}

TEST_F(Connection, ResetDropsTheConnectionAndTheNextStatementAttachesAgain)
{
    desk->OpenMainDatasets();
    desk->session.reset();
    EXPECT_FALSE(desk->session.connected());
    EXPECT_FALSE(desk->processRecords.isOpen());
    // With the connection dropped there is no transaction left to commit, and asking for one is an
    // error rather than a silent no-op.
    EXPECT_THROW(desk->session.commitRetaining(), DbError);
    desk->OpenMainDatasets();
    postVehicle("CH1");
    // Shutdown commits as well: CH1 is counted although no commit point was called.
    desk->Shutdown();
    EXPECT_EQ(file.count("CDVEICULO"), 1);
}

TEST_F(Connection, QueryRowsCountAndEnd)
{
    file.exec({"INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (1, 'UM')",
               "INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (2, 'DOIS')"});
    Query& q = desk->lookup;
    q.setSql("SELECT LJCODIGO, LJNOME FROM CDLOJA WHERE LJCODIGO > :MIN ORDER BY LJCODIGO");
    // No code is above 5, so the result is empty: open succeeds, and the query is at its end at
    // once.
    q.setParam("MIN", int64_t{5});
    q.open();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_TRUE(q.eof());
    EXPECT_FALSE(q.next());
    EXPECT_EQ(q.rowCount(), 0);

    q.close();
    // A new value is bound while the query is closed and takes effect at the next open; above 0
    // lie both codes, 1 and 2.
    q.setParam("MIN", int64_t{0});
    q.open();
    EXPECT_FALSE(q.isEmpty());
    EXPECT_EQ(q.fieldCount(), 2);
    // Column names are matched without regard to case.
    EXPECT_EQ(q.field("ljcodigo").asInteger(), 1);
    EXPECT_EQ(q.rowCount(), 2);
    EXPECT_EQ(q.field("LJCODIGO").asInteger(), 1) << "counting leaves the current row";
    EXPECT_FALSE(q.next());
    EXPECT_THROW(q.field("NOPE"), DbError);
    // Columns are numbered from 0, so with two of them index 2 is already out of range.
    EXPECT_THROW(q.field(2), DbError);

    // The same text open twice at once: each query has its own cursor.
    Query other(desk->session);
    other.setSql(q.sql());
    other.setParam("MIN", int64_t{1});
    q.close();
    // MIN is not set again: the 0 bound earlier survives close, so q starts at code 1 while other,
    // bound to 1, starts at code 2.
    q.open();
    other.open();
    EXPECT_EQ(q.field(0).asInteger(), 1);
    EXPECT_EQ(other.field(0).asInteger(), 2);
    EXPECT_TRUE(q.next());
    EXPECT_EQ(q.field(0).asInteger(), 2);
    EXPECT_FALSE(other.next());

    EXPECT_THROW(q.execute(), DbError) << "a select is opened, not executed";
    Query insert(desk->session);
    insert.setSql("INSERT INTO CDLOJA (LJCODIGO) VALUES (3)");
    EXPECT_THROW(insert.open(), DbError) << "no rows to open";
}

TEST(ConnectionErrors, MissingDatabaseIsNamed)
{
    TempDir dir;
    const std::string name = (dir / "nowhere" / "DB_DESPACHANTE.GDB").string();
    DeskDatabase desk(ConnectionSettings{name});
    desk.lookup.setSql("SELECT EMCPF_CNPJ,EMREGISTROSSP FROM CDEMPRESA");
    try {
        // Building desk on a bad path raises nothing, since the attach waits for this first
        // statement.
        desk.lookup.open();
        FAIL() << "opened a database that does not exist";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        // A database that could not be opened is not a lost connection, so callers can tell the
        // two apart.
        EXPECT_FALSE(Session::IsConnectionLost(e));
    }
    EXPECT_FALSE(desk.session.connected());
    EXPECT_THROW(desk.OpenMainDatasets(), DbError);

    // A session without settings has no database to attach to, so connect throws.
    Session unnamed;
    EXPECT_THROW(unnamed.connect(), DbError);
}

TEST(ConnectionErrors, NotADatabaseFile)
{
    TempDir dir;
    // The file exists but holds only the letter x, so the attach fails on its content rather than
    // on its path.
    vantrel::test::WriteFileBytes(dir / "junk.gdb", std::string(8192, 'x'));
    Session db(ConnectionSettings{(dir / "junk.gdb").string()});
    EXPECT_THROW(db.connect(), DbError);
    EXPECT_FALSE(db.connected());
}

TEST(ConnectionErrors, LostConnectionCodes)
{
    EXPECT_TRUE(Session::IsConnectionLost(DbError("x", 335544721)));  // isc_network_error
    EXPECT_TRUE(Session::IsConnectionLost(DbError("x", 335544856)));  // isc_att_shutdown
    EXPECT_TRUE(Session::IsConnectionLost(DbError("x", 335544528)));  // isc_shutdown
    EXPECT_TRUE(Session::IsConnectionLost(DbError("x", 335544741)));  // isc_lost_db_connection
    EXPECT_FALSE(Session::IsConnectionLost(DbError("x", 335544569))); // a failing statement
    // An error that carries no code is not taken for a lost connection.
    EXPECT_FALSE(Session::IsConnectionLost(DbError("x")));
}

} // namespace
