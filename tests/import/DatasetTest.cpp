/*
 * Exercises datasets against a database created for each test: a dataset gets its parameters, is
 * opened, takes a new or edited record, and writes it on post. The Datasets fixture supplies the
 * database and the DeskDatabase over it, with helpers that select one value row and insert or
 * update it. Results are mostly checked by separate queries through the TestDatabase, after a
 * CommitPoint or Shutdown, so they show what reached the tables and not what the dataset
 * remembers. Two tests look at generated SQL instead.
 */
#include "import/DeskDatabase.h"
#include "import/DeskTables.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

// Table datasets over real desk databases: posting through the update statements, the generator
// link, discarding unposted records, and the tables the desk system may have grown.

using vantrel::db::Currency;
using vantrel::db::Dataset;
using vantrel::db::DatasetDefinition;
using vantrel::db::DbError;
using vantrel::db::DeskDatabase;
using vantrel::db::UpdateSql;
using vantrel::test::TestDatabase;

namespace
{

// The database is declared before the DeskDatabase because the latter is built from its settings.
// Members are destroyed in reverse order, so the DeskDatabase goes first; swapping the two would
// break both.
class Datasets : public ::testing::Test
{
protected:
    // The values dataset positioned on one value of process 20090914/7.
    Dataset& openValor(const std::string& code)
    {
        // The close comes first because opening an open dataset has no effect: without it a second
        // call would keep showing the row of the earlier code. The returned reference is to the
        // one shared values dataset, so each call changes what earlier references see.
        auto& valor = desk->values;
        valor.close();
        valor.setParam("LVPROCESSO_DATA", std::string("20090914"));
        valor.setParam("LVPROCESSO_NRO", int64_t{7});
        valor.setParam("LVCOD_PLANO_CONTAS", code);
        valor.open();
        return valor;
    }

    // Inserts the value when its row is absent and updates it otherwise. It does not commit;
    // callers do that with CommitPoint or Shutdown.
    void postValor(const std::string& code, const std::string& revenue)
    {
        auto& valor = openValor(code);
        if (valor.isEmpty()) {
            // A new record starts without its key columns here, so they are filled with the same
            // three values the select looks for. Otherwise the next openValor would not find the
            // row.
            valor.append();
            valor.field("LVPROCESSO_DATA").setText("20090914");
            valor.field("LVPROCESSO_NRO").setText("7");
            valor.field("LVCOD_PLANO_CONTAS").setText(code);
        } else {
            valor.edit();
        }
        valor.field("LVVALOR_RECEITA").setText(revenue);
        valor.post();
        valor.close();
    }

    TestDatabase file;
    std::unique_ptr<DeskDatabase> desk = std::make_unique<DeskDatabase>(file.settings());
};

TEST_F(Datasets, UpdateStatementsNameEveryFieldAndKeyOnOldValues)
{
    // The condition follows the order of the key list, C before A, while the columns follow the
    // field list. The OLD_ parameters carry the values the row was read with, so a changed key
    // still reaches its row; the refresh uses the current values instead.
    const auto sql = UpdateSql::For("T", {"A", "B", "C"}, {"C", "A"});
    EXPECT_EQ(sql.insertSql, "INSERT INTO T (A, B, C) VALUES (:A, :B, :C)");
    EXPECT_EQ(sql.modifySql, "UPDATE T SET A = :A, B = :B, C = :C WHERE C = :OLD_C AND A = :OLD_A");
    EXPECT_EQ(sql.deleteSql, "DELETE FROM T WHERE C = :OLD_C AND A = :OLD_A");
    EXPECT_EQ(sql.refreshSql, "SELECT A, B, C FROM T WHERE C = :C AND A = :A");
    EXPECT_THROW(UpdateSql::For("T", {"A"}, {}), DbError); // would reach every row

    // These counts pin the field lists, so a column added to or dropped from a definition has to
    // be changed here too.
    EXPECT_EQ(desk->bankGuides.definition().fields.size(), 62u);
    EXPECT_EQ(desk->processRecords.definition().fields.size(), 71u);
    EXPECT_EQ(desk->vehicles.definition().fields.size(), 32u);
    EXPECT_EQ(desk->owners.definition().fields.size(), 32u);
    // Only the text from the last WHERE onwards is compared, which leaves the long list of
    // assignments out of the check.
    EXPECT_EQ(desk->bankGuides.updateSql().modifySql.substr(desk->bankGuides.updateSql().modifySql.rfind(" WHERE ")),
              " WHERE LB_INDICE = :OLD_LB_INDICE");
    EXPECT_NE(
        desk->bankGuides.updateSql().refreshSql.find("LBSEQUENCIA FROM LCRENAVAM_BANCO WHERE LB_INDICE = :LB_INDICE"),
        std::string::npos);
}

TEST(DeskTables, DatasetSelectsTheRecordOfItsFindColumnsAndLinksItsGenerator)
{
    using vantrel::import::DeskColumn;
    using vantrel::import::Rule;
    // All six columns become fields, in this order. Only those with the rules ProcessDate,
    // FindTextOrNull and FindInteger become conditions of the select, which is why DATA, CODE and
    // N appear in it and ID does not, although ID is the key.
    const DeskColumn columns[] = {{"ID", Rule::Generated}, {"DATA", Rule::ProcessDate}, {"CODE", Rule::FindTextOrNull},
                                  {"NOTE", Rule::Text},    {"MINE", Rule::Own},         {"N", Rule::FindInteger}};
    const std::string_view keys[] = {"ID"};
    vantrel::import::DeskTable table{"QT", "T", columns, keys, "GEN_T"};
    DatasetDefinition definition = vantrel::import::DatasetOf(table);
    EXPECT_EQ(definition.name, "QT");
    EXPECT_EQ(definition.fields, (std::vector<std::string>{"ID", "DATA", "CODE", "NOTE", "MINE", "N"}));
    EXPECT_EQ(definition.selectSql, "SELECT * FROM T WHERE DATA = :DATA AND CODE = :CODE AND N = :N");
    EXPECT_EQ(definition.keys, std::vector<std::string>{"ID"});
    // The generator is optional, and the lines below read through it, so the test must stop here
    // if it is missing.
    ASSERT_TRUE(definition.generator);
    EXPECT_EQ(definition.generator->field, "ID");
    EXPECT_EQ(definition.generator->generator, "GEN_T");

    // The flag changes only the column part of the select from * to the listed names; the
    // conditions stay the same.
    table.selectsFieldList = true;
    EXPECT_EQ(vantrel::import::DatasetOf(table).selectSql,
              "SELECT ID, DATA, CODE, NOTE, MINE, N FROM T WHERE DATA = :DATA AND CODE = :CODE AND N = :N");
    EXPECT_EQ(vantrel::db::ProcessRecordDefinition().selectSql, "SELECT * FROM LCRENAVAM");
    EXPECT_EQ(vantrel::db::AccessHistoryDefinition().selectSql,
              "SELECT * FROM LCRENAVAM_ACESSO WHERE LAPROCESSO_DATA = :LAPROCESSO_DATA AND LAPROCESSO_NRO = "
              ":LAPROCESSO_NRO");
}

TEST_F(Datasets, NewRecordInsertsAndEditedRecordUpdatesTheRowItWasReadFrom)
{
    postValor("A", "1,00");
    // The second row shows that an update reaches its own row alone: Z must still read 9.00 after
    // the changes to A.
    postValor("Z", "9,00");
    desk->CommitPoint();
    ASSERT_EQ(file.count("LCRENAVAM_VALOR"), 2);

    postValor("A", "2,50"); // found again: modify, not a second insert
    desk->CommitPoint();
    EXPECT_EQ(file.column("SELECT LVCOD_PLANO_CONTAS || '=' || LVVALOR_RECEITA FROM LCRENAVAM_VALOR ORDER BY 1"),
              (std::vector<std::string>{"A=2.50", "Z=9.00"}));

    // A key column changed in the edited record: the row is found by the values it was read with.
    auto& valor = openValor("A");
    valor.edit();
    valor.field("LVCOD_PLANO_CONTAS").setText("B");
    valor.field("LVDESCRICAO").setText("renamed");
    valor.post();
    EXPECT_EQ(valor.state(), Dataset::State::Browse);
    valor.close();
    desk->CommitPoint();
    // In SQL, joining text with a null gives null, so without COALESCE the row of Z, which has no
    // description, would lose its whole line.
    EXPECT_EQ(file.column("SELECT LVCOD_PLANO_CONTAS || '=' || LVVALOR_RECEITA || '/' || COALESCE(LVDESCRICAO, '-') "
                          "FROM LCRENAVAM_VALOR ORDER BY 1"),
              (std::vector<std::string>{"B=2.50/renamed", "Z=9.00/-"}));
}

TEST_F(Datasets, EditKeepsTheFieldsItDoesNotSet)
{
    // The row is inserted directly so that it holds an LVINDICE_BANCO that the dataset did not
    // set. The update statement names every field, so 55 survives only if the edit carries over
    // the values it read.
    file.exec("INSERT INTO LCRENAVAM_VALOR (LVPROCESSO_DATA, LVPROCESSO_NRO, LVCOD_PLANO_CONTAS, LVINDICE_BANCO, "
              "LVDESCRICAO) VALUES ('20090914', 7, 'A', 55, 'old')");
    auto& valor = openValor("A");
    ASSERT_FALSE(valor.isEmpty());
    valor.edit();
    EXPECT_EQ(valor.field("LVDESCRICAO").asText(), "old");
    // Empty text is stored as a null, so clearing a field and leaving it alone have different
    // results.
    valor.field("LVDESCRICAO").setText("");
    valor.post();
    desk->CommitPoint();
    EXPECT_EQ(file.scalar("SELECT LVINDICE_BANCO FROM LCRENAVAM_VALOR"), "55");
    EXPECT_EQ(file.scalar("SELECT LVDESCRICAO FROM LCRENAVAM_VALOR"), "<null>");
}

TEST_F(Datasets, StatesAndMisuse)
{
    // The order matters: the first checks need a closed dataset, the failed open needs one
    // parameter still unset, and the later ones need an open dataset without rows.
    auto& valor = desk->values;
    EXPECT_THROW(valor.append(), DbError); // closed
    EXPECT_THROW(valor.field("LVDESCRICAO"), DbError);
    valor.setParam("LVPROCESSO_DATA", std::string("20090914"));
    valor.setParam("LVPROCESSO_NRO", int64_t{7});
    EXPECT_THROW(valor.open(), DbError) << "a parameter without a value";
    EXPECT_THROW(valor.setParam("NOT_A_PARAMETER", int64_t{1}), DbError);
    // Parameter names are matched without regard to case. This was the last one missing, so the
    // open that failed above now succeeds.
    valor.setParam("lvcod_plano_contas", std::string("A"));
    valor.open();
    EXPECT_TRUE(valor.isOpen());
    EXPECT_TRUE(valor.isEmpty());
    EXPECT_EQ(valor.state(), Dataset::State::Browse);
    EXPECT_THROW(valor.edit(), DbError) << "nothing to edit";
    EXPECT_THROW(valor.post(), DbError) << "nothing to post";
    EXPECT_THROW(valor.setSelect("SELECT * FROM LCRENAVAM_VALOR"), DbError) << "select replaced while open";
    EXPECT_THROW(valor.field("LRFICHA"), DbError) << "not in the field list";
    EXPECT_EQ(valor.fieldCount(), 8);
    // Fields are numbered from 0, so 2 is the third of the eight.
    EXPECT_EQ(valor.field(2).name(), "LVCOD_PLANO_CONTAS");
    valor.open(); // no effect when open
    EXPECT_EQ(valor.state(), Dataset::State::Browse);
}

TEST_F(Datasets, ClosingOrCancellingDiscardsTheUnpostedRecord)
{
    auto& valor = openValor("A");
    valor.append();
    valor.field("LVPROCESSO_DATA").setText("20090914");
    valor.field("LVPROCESSO_NRO").setInteger(7);
    valor.field("LVCOD_PLANO_CONTAS").setText("A");
    // Closing drops the appended record without an error, although its key columns are all filled.
    // The commit below then has nothing to write, and the table stays empty.
    valor.close();
    EXPECT_EQ(valor.state(), Dataset::State::Closed);
    EXPECT_THROW(valor.post(), DbError);
    desk->CommitPoint();
    EXPECT_EQ(file.count("LCRENAVAM_VALOR"), 0);

    postValor("A", "1,00");
    auto& again = openValor("A");
    again.edit();
    again.field("LVVALOR_RECEITA").setText("5,00");
    // Cancelling an edit brings back the values that were read, so 1,00 is visible again without
    // reopening.
    again.cancel();
    EXPECT_EQ(again.state(), Dataset::State::Browse);
    EXPECT_EQ(again.field("LVVALOR_RECEITA").asText(), "1,00");
    again.edit();
    again.field("LVVALOR_RECEITA").setText("6,00");
    again.append(); // a new record first discards the edited one
    EXPECT_TRUE(again.field("LVVALOR_RECEITA").isNull());
    // Cancelling the new record returns to the row read from the table, with neither the 5,00 nor
    // the 6,00 of the discarded edits.
    again.cancel();
    EXPECT_EQ(again.field("LVVALOR_RECEITA").asText(), "1,00");
    again.close();
    // No CommitPoint follows the second postValor; the row must be in the table once Shutdown has
    // returned.
    desk->Shutdown();
    EXPECT_EQ(file.scalar("SELECT LVVALOR_RECEITA FROM LCRENAVAM_VALOR"), "1.00");
}

TEST_F(Datasets, GeneratorValuesAreNeverReusedAfterAFailedPost)
{
    auto& taxa = desk->bankGuides;
    taxa.setParam("LBPROCESSO_DATA", std::string("20090914"));
    taxa.setParam("LBPROCESSO_NRO", int64_t{7});
    // The monostate is a null parameter. In SQL a comparison with null is never true, so the
    // dataset opens empty, which counts as a given value and not as a missing parameter.
    taxa.setParam("LBGUIA", std::monostate{});
    taxa.setParam("LBCOD_RECEITA", std::string("0001"));
    taxa.open();
    EXPECT_TRUE(taxa.isEmpty()) << "a null guide number matches no row";

    taxa.append();
    // The number is drawn when the record is appended and not when it is posted, so it can be read
    // at once and is used up even if the post never succeeds.
    EXPECT_EQ(taxa.field("LB_INDICE").asInteger(), 1);
    taxa.field("LB_INDICE").setNull(); // a required column left null: the database refuses the post
    EXPECT_THROW(taxa.post(), DbError);
    // A refused post keeps the record in the Insert state instead of dropping it.
    EXPECT_EQ(taxa.state(), Dataset::State::Insert);

    // This discards the refused record and draws the next number. The 1 is lost for good, which
    // leaves a gap but no duplicate.
    taxa.append();
    EXPECT_EQ(taxa.field("LB_INDICE").asInteger(), 2);
    taxa.field("LBPROCESSO_DATA").setText("20090914");
    taxa.field("LBGUIA").setText("G1");
    taxa.post();
    taxa.close();
    desk->CommitPoint();
    EXPECT_EQ(file.column("SELECT LB_INDICE FROM LCRENAVAM_BANCO"), std::vector<std::string>{"2"});
    // The test does not set this column, so a value here was supplied by the post or by the table.
    EXPECT_EQ(file.scalar("SELECT LBDATA_CADASTRO IS NOT NULL FROM LCRENAVAM_BANCO"), "true");
    // GEN_ID with a step of 0 reads the generator without advancing it: two appends were made, so
    // it stands at 2.
    EXPECT_EQ(file.scalar("SELECT GEN_ID(GEN_IDENT_BANCO, 0) FROM RDB$DATABASE"), "2");
}

TEST_F(Datasets, BlobRoundTripKeepsEveryByte)
{
    std::string history = "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1002 Loja: S\xC3O PAULO";
    history += '\r';
    // The explicit length of 7 is needed because the text holds a zero byte; without it the string
    // would end after "a".
    history += std::string("a\0b\x80\xFF\x0D\x0A", 7);
    std::string big;
    // 7 and 256 share no factor, so each run of 256 steps gives every byte value once.
    for (int i = 0; big.size() < 200000; ++i)
        big += static_cast<char>(i * 7 % 256); // more than one segment, every byte value

    // The first pass finds no row and appends one; the second edits that same row and replaces the
    // short text with the long one. Hence the count of 1 at the end.
    for (const std::string& bytes : {history, big}) {
        auto& acesso = desk->accessHistory;
        acesso.close();
        acesso.setParam("LAPROCESSO_DATA", std::string("20090914"));
        // The process number is given as text here and as an integer in the other tests; both
        // forms find the row.
        acesso.setParam("LAPROCESSO_NRO", std::string("7"));
        acesso.open();
        if (acesso.isEmpty()) {
            acesso.append();
            acesso.field("LAPROCESSO_DATA").setText("20090914");
            acesso.field("LAPROCESSO_NRO").setInteger(7);
        } else {
            acesso.edit();
        }
        acesso.field("LAHISTORICO").setText(bytes);
        acesso.post();
        acesso.close();
        desk->CommitPoint();
        EXPECT_EQ(file.scalar("SELECT LAHISTORICO FROM LCRENAVAM_ACESSO"), bytes);

        // The parameters are not set again, so this also relies on their surviving a close.
        acesso.open();
        ASSERT_FALSE(acesso.isEmpty());
        EXPECT_EQ(acesso.field("LAHISTORICO").asText(), bytes);
    }
    EXPECT_EQ(file.count("LCRENAVAM_ACESSO"), 1);
}

TEST_F(Datasets, DeskTableWithMoreColumnsStillWorks)
{
    // Neither column is in the dataset's field list. The insert names only its own fields, so the
    // defaults apply, including the 0 that the NOT NULL column needs. The second postValor takes
    // the update path, which must leave both alone.
    file.exec({"ALTER TABLE LCRENAVAM_VALOR ADD LVUSUARIO VARCHAR(20) DEFAULT 'DESK'",
               "ALTER TABLE LCRENAVAM_VALOR ADD LVCONFERIDO INTEGER DEFAULT 0 NOT NULL"});
    postValor("A", "1,00");
    postValor("A", "3,00");
    desk->CommitPoint();
    EXPECT_EQ(file.scalar("SELECT LVVALOR_RECEITA || ' ' || LVUSUARIO || ' ' || LVCONFERIDO FROM LCRENAVAM_VALOR"),
              "3.00 DESK 0");
}

TEST_F(Datasets, ColumnOfTheListMissingFromTheTableIsNamed)
{
    file.exec("ALTER TABLE LCRENAVAM_VALOR DROP LVDESCRICAO");
    try {
        openValor("A");
        // Reached only if the open did not throw. Without it the test would pass even when no
        // error was raised, as the check of the message sits in the handler.
        FAIL() << "opened without LVDESCRICAO";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("LVDESCRICAO"), std::string::npos) << e.what();
    }
    // A failed open must leave the dataset closed, so that it can be opened again later.
    EXPECT_FALSE(desk->values.isOpen());
}

TEST_F(Datasets, MissingTableOrGeneratorIsADbError)
{
    file.exec("DROP TABLE LCRENAVAM_PENDENCIA");
    auto& pendencia = desk->pendencies;
    pendencia.setParam("LPPROCESSO_DATA", std::string("20090914"));
    pendencia.setParam("LPPROCESSO_NRO", int64_t{7});
    // Every parameter has a value, so the missing table is the only thing left for the open to
    // fail on.
    pendencia.setParam("LPINDICE", int64_t{1});
    try {
        pendencia.open();
        FAIL() << "opened a missing table";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("LCRENAVAM_PENDENCIA"), std::string::npos) << e.what();
        // A non-zero code shows that the error came from the database and was not raised by the
        // dataset's own checks.
        EXPECT_NE(e.iscCode(), 0);
    }

    // A local definition is altered and given to a separate dataset on the shared session, so the
    // desk's own bankGuides keeps its real generator.
    DatasetDefinition definition = vantrel::db::BankGuideDefinition();
    definition.generator->generator = "NO_SUCH_GENERATOR";
    Dataset taxa(desk->session, definition);
    taxa.setParam("LBPROCESSO_DATA", std::string("20090914"));
    taxa.setParam("LBPROCESSO_NRO", int64_t{7});
    taxa.setParam("LBGUIA", std::string("1"));
    taxa.setParam("LBCOD_RECEITA", std::string("1"));
    // The open succeeds because the generator is not needed until a record is appended.
    taxa.open();
    try {
        taxa.append();
        FAIL() << "a new record without its generator";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_GENERATOR"), std::string::npos) << e.what();
    }
    // The append that failed must not leave a half-made record behind; the dataset is back where
    // it was after the open.
    EXPECT_EQ(taxa.state(), Dataset::State::Browse);

    desk->lookup.setSql("SELECT GEN_ID(ULTIMA_FICHA_NAO_EXISTE, 1) FROM RDB$DATABASE");
    EXPECT_THROW(desk->lookup.open(), DbError);
    // The connection survives a failing statement.
    desk->lookup.setSql("SELECT GEN_ID(ULTIMA_FICHA, 1) FROM RDB$DATABASE");
    desk->lookup.open();
    // The sequence is stepped by 1 for the first time, so the failed query before it has drawn
    // nothing.
    EXPECT_EQ(desk->lookup.field(0).asInteger(), 1);
}

TEST_F(Datasets, ReplacedSelectKeepsItsLastParameterForLaterOpenings)
{
    file.exec({"INSERT INTO CDVEICULO (VEICHASSI, VEIPLACA) VALUES ('CH1', 'AAA1111')",
               "INSERT INTO CDVEICULO (VEICHASSI, VEIPLACA) VALUES ('CH2', 'BBB2222')"});
    auto& veiculo = desk->vehicles;
    // The select is replaced while the dataset is closed, as it is refused on an open one, and it
    // brings its own parameter name.
    veiculo.setSelect("SELECT * FROM CDVEICULO WHERE VEICHASSI = :chassi");
    veiculo.setParam("chassi", std::string("CH2"));
    veiculo.open();
    EXPECT_EQ(veiculo.field("VEIPLACA").asText(), "BBB2222");
    desk->CloseCycleDatasets();
    EXPECT_FALSE(veiculo.isOpen());
    // Reopens the dataset with the replaced select and the CH2 given before; the test sets neither
    // again, yet the same vehicle must come back.
    desk->OpenMainDatasets();
    EXPECT_EQ(veiculo.field("VEIPLACA").asText(), "BBB2222");
    veiculo.edit();
    // Changes the very column the select searches by. CH2 has to become CH3 in its own row, with
    // CH1 untouched and no third row added.
    veiculo.field("VEICHASSI").setText("CH3");
    veiculo.post();
    desk->Shutdown();
    EXPECT_EQ(file.column("SELECT VEICHASSI FROM CDVEICULO ORDER BY 1"), (std::vector<std::string>{"CH1", "CH3"}));
}

} // namespace
