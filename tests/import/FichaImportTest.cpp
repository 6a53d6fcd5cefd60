/*
 * Runs the ficha importer against a real test database and compares what it stored, or the message
 * it failed with, to literal expectations. Each case builds an answer text from key/value pairs,
 * has the importer parse it into its state, then runs the write steps in a fixed order: process
 * record, values, pendencies, bank guides, vehicle, owner, access history. The bank guide step
 * ends in the first commit point, so a failure up to there leaves no process behind, while a later
 * failure leaves it stored. Results are read back with plain SELECTs outside the importer's own
 * connection. The clock is pinned and group mode hangs on a flag file, so both can be steered by a
 * test.
 */
#include "import/FichaImport.h"

#include "import/Conversions.h"
#include "support/AnswerBuilder.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vantrel::import
{
namespace
{

namespace fs = std::filesystem;

// The pinned time explains the literals further down: 14/09/2009 10:35 in history lines and
// 2009-09-14 10:35:00 in registration columns. It does not govern the process date, which comes
// from the database server.
const DateTime kNow{2009, 9, 14, 10, 35, 0, 0};
// Sent both as LRCHASSI and as VEICHASSI by default. A test that needs a separate process and a
// separate vehicle has to change both keys.
const char* const kChassis = "9BWZZZ377VT004251";
// Several SQL literals below spell this number out again, so a change here must be repeated in
// them.
const char* const kOwnerDocument = "12345678901";

// A ficha answer: lines of 0xBF NAME 0xBF "=" value CR LF.
class Ficha
{
public:
    Ficha()
    {
        // The smallest answer that goes through all the steps. It holds no item count keys, so
        // values, pendencies and guides are empty lists unless a test adds them.
        keys_ = {
            {"CODIGO_TR", "250"},
            {"CODIGO_RETORNO", "000"},
            {"LRFICHA", "1001"},
            {"DOCUMENTO_SSP", "SSP-1"},
            {"DOCUMENTO_DESP", "D-77"},
            {"LRUSOFORMULARIO", "2"},
            {"LRCHASSI", kChassis},
            {"LRLOJA", "1"},
            {"VEICHASSI", kChassis},
            {"VEIPLACA", "ABC1234"},
            {"PROCPF_CNPJ", kOwnerDocument},
            {"PRONOME", "JOSE DA SILVA"},
        };
    }
    // Adds the key or replaces its value, and returns the object so that calls can be chained on a
    // temporary. An empty value still sends the key, which is a different input from leaving it
    // out.
    Ficha& set(const std::string& name, const std::string& value)
    {
        keys_[name] = value;
        return *this;
    }
    // Takes the key out of the answer altogether; erasing a name that is not there changes
    // nothing.
    Ficha& erase(const std::string& name)
    {
        keys_.erase(name);
        return *this;
    }
    // The lines come out in the map's key order, not in the order of the set calls, and a name can
    // occur just once. Tests built on this class therefore say nothing about repeated keys in an
    // answer.
    std::string text() const { return test::AnswerText(test::AnswerLines(keys_.begin(), keys_.end())); }

private:
    std::map<std::string, std::string> keys_;
};

// A poll answer that lists a single ficha, under index 1. That is why the tests pass 1 as the
// second argument of WriteProcessRecord. The ficha's own LRFICHA is independent of this number,
// and some tests make the two differ.
std::string PollAnswer(const std::string& ficha = "1001")
{
    return test::AnswerText({{"CODIGO_TR", "200"}, {"QUANTIDADE_PROC", "1"}, {"LRFICHA1", ficha}});
}

// What a failing step says; "no error" when it does not fail.
template <typename F> std::string FailureOf(F&& step)
{
    // Catches std::exception and what derives from it; anything else thrown would leave the helper
    // and fail the test by itself.
    try {
        step();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class FichaImportTest : public ::testing::Test
{
protected:
    FichaImportTest()
    {
        // The seeding runs before the datasets are opened, so the desk connection starts with the
        // company rows in place.
        test::SeedCompany(db_);
        desk_.OpenMainDatasets();
    }

    // The mode is the mere presence of the file: it is written empty, and removing a file that
    // does not exist is no error for the standard library. Tests start with the mode off, since
    // the temporary directory holds no such file yet.
    void SetGroupMode(bool on)
    {
        if (on)
            test::WriteFileBytes(flag_, "");
        else
            fs::remove(flag_);
    }

    // Parses one answer text in three passes that fill the importer's state. Tests that expect a
    // step to fail call this and then the steps one at a time, so that the failure is pinned to a
    // single step.
    void Read(const Ficha& ficha)
    {
        const std::string answer = ficha.text();
        importer_.ReadProcessRecordValues(answer);
        importer_.ReadVehicleOwnerValues(answer);
        importer_.ReadItemCounts(answer);
    }

    // Up to the first commit point.
    void ImportProcess(const Ficha& ficha, const std::string& poll = PollAnswer())
    {
        // The process record goes first because values, pendencies and guides are stored under its
        // date and number. ImportBankGuides must run even when there are no guides or group mode
        // is off, since it is the step that commits everything before it.
        Read(ficha);
        importer_.WriteProcessRecord(poll, 1);
        importer_.ImportValues();
        importer_.ImportPendencies();
        importer_.ImportBankGuides();
    }

    void ImportAll(const Ficha& ficha, const std::string& poll = PollAnswer())
    {
        // Calling this a second time on the same importer is how the tests imitate a later import:
        // the state of the first run is still there and has to be replaced by the new answer.
        ImportProcess(ficha, poll);
        importer_.ImportVehicle();
        importer_.ImportOwner();
        importer_.AppendAccessHistory();
    }

    // Read back through an attachment of its own: only committed rows are seen.
    std::string Scalar(const std::string& select) const { return db_.scalar(select); }
    // The default condition finds a row by the service's ficha number. A process that was given a
    // local number instead needs a condition of its own.
    std::string Process(const std::string& column, const std::string& where = "LRFICHA = 1001") const
    {
        return Scalar("SELECT " + column + " FROM LCRENAVAM WHERE " + where);
    }
    std::string ServerDate() const
    {
        // Builds the date as a number of the form yyyymmdd: 2009-09-14 gives 2009 * 10000 + 9 *
        // 100 + 14 = 20090914. Asking the server keeps the tests independent of the day they run
        // on, though a run that crosses midnight could see two dates.
        return Scalar("SELECT EXTRACT(YEAR FROM CURRENT_DATE) * 10000 + EXTRACT(MONTH FROM CURRENT_DATE) * 100"
                      " + EXTRACT(DAY FROM CURRENT_DATE) FROM RDB$DATABASE");
    }
    std::string History() const
    {
        // Takes the process from the importer's current state, so it shows the history of the
        // ficha imported last.
        return Scalar("SELECT LAHISTORICO FROM LCRENAVAM_ACESSO WHERE LAPROCESSO_DATA = '" +
                      importer_.state().processDate + "' AND LAPROCESSO_NRO = " + importer_.state().processNumber);
    }
    bool Pending(const db::Dataset& dataset) const
    {
        // A dataset left in Insert or Edit after a failure still holds a half-filled row, which
        // would get in the way of the next ficha. The failure tests use this to check that the
        // step dropped its row before the exception got out.
        return dataset.state() == db::Dataset::State::Insert || dataset.state() == db::Dataset::State::Edit;
    }

    // The order of these members matters. They are built from top to bottom, and desk_ needs db_
    // for its settings, flag_ needs dir_, and importer_ needs both desk_ and flag_. Destruction
    // runs the other way, so the importer goes before the desk and the database it works on.
    ScopedClock clock_{kNow};
    test::TempDir dir_;
    test::TestDatabase db_;
    db::DeskDatabase desk_{db_.settings()};
    fs::path flag_ = dir_ / "grupo_dravo.cfg";
    FichaImporter importer_{desk_, flag_};
};

// --- process record -------------------------------------------------------------------------------

TEST_F(FichaImportTest, NewFichaIsStoredUnderTheServerDateAndAFreshProcessNumber)
{
    ImportProcess(Ficha());

    const FichaState& state = importer_.state();
    EXPECT_EQ(state.fichaNumber, "1001");
    EXPECT_EQ(state.processDate, ServerDate());
    EXPECT_EQ(state.processNumber, "1");
    EXPECT_EQ(state.docSsp, "SSP-1");
    EXPECT_EQ(state.docDesp, "D-77");
    EXPECT_EQ(db_.count("LCRENAVAM"), 1);
    EXPECT_EQ(Process("LRPROCESSO_DATA"), ServerDate());
    EXPECT_EQ(Process("LRPROCESSO_NRO"), "1");
    EXPECT_EQ(Process("LRCHASSI"), kChassis);
    EXPECT_EQ(Process("LRUSOFORMULARIO"), "2");
}

TEST_F(FichaImportTest, ProcessColumnsFollowTheirRules)
{
    Ficha ficha;
    // Nearly every key here breaks or stretches one column rule. The point is that none of them
    // stops the import: a value that does not fit is cut, replaced or stored as null.
    ficha.set("LRSTATUS", "12A")
        .set("LROBSERVACAO", std::string(70, 'x'))
        .set("LRUF_ESPELHO_ANT", "")
        .set("LRCONTRATO_DATA", "31/02/2009")
        .set("LRDATATRANSFERENCIA", "14/09/09")
        .set("LRNOTAFISCAL_DATA", "14/09/2009 10:20:30")
        .set("LRNOTAFISCAL_VALOR", "1234,5")
        .set("LR_SOLVA_HORA_INC", "08:30")
        .set("LR_NOTAFISCAL_NRO", "N123")
        .set("LRNOTAFISCAL_NRO", "WRONG")
        .set("LRCODPROPRIETARIO_CORR", "77")
        .set("LRATIVO", "N")
        .set("LRVALOR_CRV", "1.234,56")
        .set("LRSTATUS_FINANCEIRO", "-7,25")
        .set("LRDATA_ALTERACAO", "01/08/2009");
    ImportProcess(ficha);

    // A lenient whole number column: 12A becomes null, whereas the same text in LRUSOFORMULARIO
    // makes the ficha fail.
    EXPECT_EQ(Process("LRSTATUS"), "<null>");
    // 70 characters were sent and the text is cut to 60 instead of being refused.
    EXPECT_EQ(Process("LROBSERVACAO"), std::string(60, 'x'));
    EXPECT_EQ(Process("LRUF_ESPELHO_ANT"), "<null>");
    EXPECT_EQ(Process("LRCONTRATO_DATA"), "<null>");
    // The two-digit year 09 is read as 2009. The next column shows that a time sent along with a
    // date is dropped.
    EXPECT_EQ(Process("LRDATATRANSFERENCIA"), "2009-09-14 00:00:00");
    EXPECT_EQ(Process("LRNOTAFISCAL_DATA"), "2009-09-14 00:00:00");
    EXPECT_EQ(Process("LRNOTAFISCAL_VALOR"), "1234.5");
    // A time without a date is stored on 1899-12-30, the day zero of Delphi and OLE date values.
    EXPECT_EQ(Process("LR_SOLVA_HORA_INC"), "1899-12-30 08:30:00");
    // This column is filled from the key spelled LR_NOTAFISCAL_NRO. The key that matches the
    // column name was sent too, with WRONG, and is ignored.
    EXPECT_EQ(Process("LRNOTAFISCAL_NRO"), "N123");
    EXPECT_EQ(Process("LRCODPROPRIETARIO_CORR"), "77");
    // The owner code is worked out from the database, here the first code, 1. The 77 sent as
    // LRCODPROPRIETARIO_CORR goes to its own column and has no say in it.
    EXPECT_EQ(Process("LRCODPROPRIETARIO"), "1");
    // The answer said N, but the importer sets this column itself.
    EXPECT_EQ(Process("LRATIVO"), "S");
    // The thousands point makes 1.234,56 unreadable as an amount, so the column stays null; 1234,5
    // and -7,25, with the comma alone, are accepted.
    EXPECT_EQ(Process("LRVALOR_CRV"), "<null>");
    EXPECT_EQ(Process("LRSTATUS_FINANCEIRO"), "-7.25");
    // No registration date was sent, so the pinned clock supplies it, while the alteration date
    // that was sent is kept.
    EXPECT_EQ(Process("LRDATACADASTRO"), "2009-09-14 10:35:00");
    EXPECT_EQ(Process("LRDATA_ALTERACAO"), "2009-08-01 00:00:00");
    EXPECT_EQ(Process("LRFINANCEIRA"), "<null>");
}

TEST_F(FichaImportTest, OwnerCodeIsTheStoredOwnersOrTheLastCodePlusOne)
{
    struct Case
    {
        std::vector<std::string> seed;
        const char* expected;
    };
    // The four ways to a code: no counter row and a null counter both count as zero and give 1, a
    // counter of 1233 gives 1234, and an owner already stored with the same PROCPF_CNPJ keeps its
    // 57 whatever the counter says.
    const Case cases[] = {
        {{"DELETE FROM CDULTIMO"}, "1"},
        {{"UPDATE CDULTIMO SET ULPROPRIETARIO = NULL"}, "1"},
        {{"UPDATE CDULTIMO SET ULPROPRIETARIO = 1233"}, "1234"},
        {{"INSERT INTO CDPROPRIETARIO (PROCODIGO, PROCPF_CNPJ) VALUES (57, '12345678901')"}, "57"},
    };
    for (const auto& c : cases) {
        // A database for each case, because the seeds contradict one another and a desk that is
        // already open might not see a later change to the counter.
        test::TestDatabase db;
        test::SeedCompany(db);
        db.exec(c.seed);
        db::DeskDatabase desk(db.settings());
        desk.OpenMainDatasets();
        FichaImporter importer(desk, flag_);
        importer.ReadProcessRecordValues(Ficha().text());
        EXPECT_EQ(importer.state().ownerCode, c.expected) << c.seed.front();
    }
}

TEST_F(FichaImportTest, SameOwnerAndChassisUpdateTheStoredProcessInPlace)
{
    // LRCONTATO is sent in this import and missing from the next. An update rewrites the row from
    // the new answer, so the contact is expected to end up null and not to survive from the first
    // ficha.
    ImportAll(Ficha().set("LROBSERVACAO", "first").set("LRCONTATO", "Maria"));
    const std::string date = importer_.state().processDate;

    ImportAll(Ficha().set("LROBSERVACAO", "second"));

    EXPECT_EQ(db_.count("LCRENAVAM"), 1);
    EXPECT_EQ(importer_.state().processDate, date);
    EXPECT_EQ(importer_.state().processNumber, "1");
    EXPECT_EQ(Process("LRPROCESSO_NRO"), "1");
    EXPECT_EQ(Process("LRFICHA"), "1001");
    EXPECT_EQ(Process("LROBSERVACAO"), "second");
    EXPECT_EQ(Process("LRCONTATO"), "<null>");
    // The second ficha drew a process number all the same; it is never stored.
    EXPECT_EQ(Scalar("SELECT GEN_ID(ULTIMO_PROCESSO_DIA, 0) FROM RDB$DATABASE"), "2");
}

TEST_F(FichaImportTest, AnotherOwnerOrChassisAddsASecondProcessWithALocalFichaNumber)
{
    struct Case
    {
        const char* key;
        const char* value;
    };
    // Ficha number, owner and chassis together decide whether a stored process is the same one.
    // Each case changes one of the last two and leaves 1001 as it is.
    const Case cases[] = {{"LRCHASSI", "OTHERCHASSIS0000001"}, {"PROCPF_CNPJ", "98765432100"}};
    for (const auto& c : cases) {
        test::TestDatabase db;
        test::SeedCompany(db);
        db::DeskDatabase desk(db.settings());
        desk.OpenMainDatasets();
        FichaImporter importer(desk, flag_);
        // The same sequence as the fixture's ImportAll, written out for the importer of this
        // case's own database.
        const auto importAll = [&](const Ficha& ficha) {
            const std::string answer = ficha.text();
            importer.ReadProcessRecordValues(answer);
            importer.ReadVehicleOwnerValues(answer);
            importer.ReadItemCounts(answer);
            importer.WriteProcessRecord(PollAnswer(), 1);
            importer.ImportValues();
            importer.ImportPendencies();
            importer.ImportBankGuides();
            importer.ImportVehicle();
            importer.ImportOwner();
            importer.AppendAccessHistory();
        };
        importAll(Ficha().set("LROBSERVACAO", "first"));
        importAll(Ficha().set(c.key, c.value).set("LROBSERVACAO", "second"));

        EXPECT_EQ(db.count("LCRENAVAM"), 2) << c.key;
        EXPECT_EQ(db.scalar("SELECT LROBSERVACAO FROM LCRENAVAM WHERE LRFICHA = 1001"), "first") << c.key;
        // 1001 is taken by the first process, so the second is stored under the local number 1.
        // Its process number is drawn as usual and becomes 2.
        EXPECT_EQ(db.scalar("SELECT LRFICHA FROM LCRENAVAM WHERE LROBSERVACAO = 'second'"), "1") << c.key;
        EXPECT_EQ(db.scalar("SELECT LRPROCESSO_NRO FROM LCRENAVAM WHERE LROBSERVACAO = 'second'"), "2") << c.key;
        // The history and the log still name the ficha by the service's number.
        EXPECT_EQ(importer.state().fichaNumber, "1001");
    }
}

TEST_F(FichaImportTest, FichaNumberStoredOnlyUnderThePollAnswersNumberAddsALocalRecord)
{
    ImportAll(Ficha());
    // The poll answer still says 1001 while the ficha calls itself 2002. The stored 1001 is not
    // overwritten even though owner and chassis match, and the new row gets the local number 1,
    // not 2002.
    ImportAll(Ficha().set("LRFICHA", "2002"));

    EXPECT_EQ(db_.count("LCRENAVAM"), 2);
    EXPECT_EQ(Scalar("SELECT LRFICHA FROM LCRENAVAM WHERE LRPROCESSO_NRO = 2"), "1");
}

TEST_F(FichaImportTest, StrictProcessValuesFailBeforeAnythingIsPosted)
{
    struct Case
    {
        const char* key;
        const char* value;
        const char* poll;
        const char* message;
    };
    // These columns are strict: bad text stops the ficha with a message that gives the column and
    // the text received. The last case leaves the ficha in order and puts a letter O into the poll
    // answer's number, so that number is checked as well.
    const Case cases[] = {
        {"LRUSOFORMULARIO", "12A", "1001", "LRUSOFORMULARIO: \"12A\" is not a whole number"},
        {"LRFINANCEIRA", "1,5", "1001", "LRFINANCEIRA: \"1,5\" is not a whole number"},
        {"LRFICHA", "X1", "1001", "LRFICHA: \"X1\" is not a whole number"},
        {"LROBSERVACAO", "fine", "10O1", "LRFICHA1: \"10O1\" is not a whole number"},
    };
    for (const auto& c : cases) {
        Read(Ficha().set(c.key, c.value));
        EXPECT_EQ(FailureOf([&] { importer_.WriteProcessRecord(PollAnswer(c.poll), 1); }), c.message);
        EXPECT_FALSE(Pending(desk_.processRecords)) << c.key;
        // Commits whatever the failed step may have posted. Without this call the count of 0 below
        // would prove little, since uncommitted rows are invisible to the connection that counts.
        desk_.CommitPoint();
        EXPECT_EQ(db_.count("LCRENAVAM"), 0) << c.key;
    }
    // The dataset is usable again for the next ficha.
    ImportProcess(Ficha());
    EXPECT_EQ(db_.count("LCRENAVAM"), 1);
}

TEST_F(FichaImportTest, StrictFichaNumberFailsWhenTheStoredProcessIsLookedFor)
{
    // Unlike the X1 case above, a process is already stored under the poll answer's 1001 here. The
    // bad number still ends in an error, not in an update or a local record.
    ImportAll(Ficha());
    Read(Ficha().set("LRFICHA", "abc"));
    EXPECT_EQ(FailureOf([&] { importer_.WriteProcessRecord(PollAnswer(), 1); }),
              "LRFICHA: \"abc\" is not a whole number");
}

TEST_F(FichaImportTest, ItemCountsAreEmptyOrWholeNumbers)
{
    // Each key feeds one counter: QTDE_VALOR the values, QUANTIDADE the pendencies and QTDE_TAXA
    // the guides. An empty count is 0, and a negative one is taken as it stands because it is a
    // whole number.
    Read(Ficha().set("QTDE_VALOR", "3").set("QUANTIDADE", "").set("QTDE_TAXA", "-1"));
    EXPECT_EQ(importer_.state().counts.values, 3);
    EXPECT_EQ(importer_.state().counts.pendencies, 0);
    EXPECT_EQ(importer_.state().counts.guides, -1);

    EXPECT_EQ(FailureOf([&] { importer_.ReadItemCounts(Ficha().set("QTDE_TAXA", "2x").text()); }),
              "QTDE_TAXA: \"2x\" is not a whole number");
}

// --- values and pendencies ------------------------------------------------------------------------

TEST_F(FichaImportTest, ValuesAreStoredWithRegionalAmountsAndRearrangedDates)
{
    Ficha ficha;
    // Item keys carry the item's number as a suffix, starting at 1. The three items mix a decimal
    // point, a decimal comma, a minus sign, extra decimals and absent keys.
    ficha.set("QTDE_VALOR", "3")
        .set("LVCOD_PLANO_CONTAS1", "1.01")
        .set("LVVALOR_RECEITA1", "1234.5")
        .set("LVVALOR_DESPESA1", "12,50")
        .set("LVDATA1", "2009-09-14 08:30:00")
        .set("LVDESCRICAO1", "TAXA")
        .set("LVCOD_PLANO_CONTAS2", "2.02")
        .set("LVVALOR_RECEITA2", "-7.25")
        .set("LVDATA2", "2009-09-01")
        .set("LVCOD_PLANO_CONTAS3", "3.03")
        .set("LVVALOR_RECEITA3", "0,12345")
        .set("LVDATA3", "2009-09-02");
    ImportProcess(ficha);

    const auto value = [&](const std::string& column, const std::string& code) {
        return Scalar("SELECT " + column + " FROM LCRENAVAM_VALOR WHERE LVCOD_PLANO_CONTAS = '" + code +
                      "' AND LVPROCESSO_NRO = 1 AND LVPROCESSO_DATA = '" + importer_.state().processDate + "'");
    };
    EXPECT_EQ(db_.count("LCRENAVAM_VALOR"), 3);
    EXPECT_EQ(value("LVVALOR_RECEITA", "1.01"), "1234.50");
    EXPECT_EQ(value("LVVALOR_DESPESA", "1.01"), "12.50");
    // The date is rearranged from year-month-day to day/month/year before it is stored, and the
    // time after it is dropped.
    EXPECT_EQ(value("LVDATA", "1.01"), "2009-09-14 00:00:00");
    EXPECT_EQ(value("LVDESCRICAO", "1.01"), "TAXA");
    EXPECT_EQ(value("LVVALOR_RECEITA", "2.02"), "-7.25");
    // An absent amount is stored as zero, while an absent description is stored as null. A report
    // that adds up the amounts gets numbers in every row of this test.
    EXPECT_EQ(value("LVVALOR_DESPESA", "2.02"), "0.00");
    EXPECT_EQ(value("LVDESCRICAO", "2.02"), "<null>");
    EXPECT_EQ(value("LVINDICE_BANCO", "2.02"), "<null>");
    // Amounts keep two decimals. 0,12345 would give 0.12 by rounding as well as by truncation, so
    // this does not settle which of the two happens.
    EXPECT_EQ(value("LVVALOR_RECEITA", "3.03"), "0.12");
}

TEST_F(FichaImportTest, ValuesAreUpdatedByTheirCodeAndKeepTheirBankIndex)
{
    Ficha first;
    first.set("QTDE_VALOR", "2")
        .set("LVCOD_PLANO_CONTAS1", "A")
        .set("LVVALOR_RECEITA1", "1")
        .set("LVDATA1", "2009-09-01")
        .set("LVCOD_PLANO_CONTAS2", "B")
        .set("LVVALOR_RECEITA2", "2")
        .set("LVDATA2", "2009-09-01");
    ImportAll(first);
    // Stands for a value that someone else wrote into the row between two imports. The update must
    // leave this column alone.
    db_.exec("UPDATE LCRENAVAM_VALOR SET LVINDICE_BANCO = 77 WHERE LVCOD_PLANO_CONTAS = 'A'");

    // The same code twice: one row, holding the later item. B is no longer listed and stays.
    Ficha second;
    second.set("QTDE_VALOR", "2")
        .set("LVCOD_PLANO_CONTAS1", "A")
        .set("LVVALOR_RECEITA1", "5")
        .set("LVDATA1", "2009-09-02")
        .set("LVCOD_PLANO_CONTAS2", "A")
        .set("LVVALOR_RECEITA2", "6")
        .set("LVDATA2", "2009-09-03")
        .set("LVDESCRICAO2", "LATER");
    ImportAll(second);

    // Still the rows A and B: within a process, items are matched by account code, and rows that
    // the new answer no longer lists are not deleted.
    EXPECT_EQ(db_.count("LCRENAVAM_VALOR"), 2);
    EXPECT_EQ(Scalar("SELECT LVVALOR_RECEITA FROM LCRENAVAM_VALOR WHERE LVCOD_PLANO_CONTAS = 'A'"), "6.00");
    EXPECT_EQ(Scalar("SELECT LVDATA FROM LCRENAVAM_VALOR WHERE LVCOD_PLANO_CONTAS = 'A'"), "2009-09-03 00:00:00");
    EXPECT_EQ(Scalar("SELECT LVDESCRICAO FROM LCRENAVAM_VALOR WHERE LVCOD_PLANO_CONTAS = 'A'"), "LATER");
    // Every other column of A checked here was rewritten by the second import; the bank index is
    // the exception and still holds the 77.
    EXPECT_EQ(Scalar("SELECT LVINDICE_BANCO FROM LCRENAVAM_VALOR WHERE LVCOD_PLANO_CONTAS = 'A'"), "77");
    EXPECT_EQ(Scalar("SELECT LVVALOR_RECEITA FROM LCRENAVAM_VALOR WHERE LVCOD_PLANO_CONTAS = 'B'"), "2.00");
}

TEST_F(FichaImportTest, BadValuesFailTheFicha)
{
    struct Case
    {
        std::map<std::string, std::string> keys;
        const char* failure; // the start of the message
    };
    // The odd dates in the messages come from rearranging by position: characters 9-10, a slash,
    // 6-7, a slash, then 1-4. For 2009-9-4 these are nothing, "9-" and "2009", which gives
    // /9-/2009, and an empty text gives //. 2009-02-30 rearranges well and fails because there is
    // no such day.
    const Case cases[] = {
        {{{"LVVALOR_RECEITA1", "1.234,56"}}, "LVVALOR_RECEITA: \"1.234,56\" is not an amount"},
        {{{"LVVALOR_DESPESA1", "1.2.3"}}, "LVVALOR_DESPESA: \"1.2.3\" is not an amount"},
        {{{"LVDATA1", ""}}, "LVDATA: \"//\" is not a date"},
        {{{"LVDATA1", "2009-9-4"}}, "LVDATA: \"/9-/2009\" is not a date"},
        {{{"LVDATA1", "2009-02-30"}}, "LVDATA: \"30/02/2009\" is not a date"},
        {{{"QTDE_VALOR", "2"}}, "LVDATA: \"//\" is not a date"}, // item 2 has no keys at all
    };
    for (const auto& c : cases) {
        Ficha ficha;
        ficha.set("QTDE_VALOR", "1").set("LVCOD_PLANO_CONTAS1", "A").set("LVDATA1", "2009-09-14");
        for (const auto& [key, value] : c.keys)
            ficha.set(key, value);
        // The cases share one importer and one database. That works because no case gets as far as
        // a commit and each failed step has to leave its dataset ready for the next round.
        Read(ficha);
        importer_.WriteProcessRecord(PollAnswer(), 1);
        EXPECT_EQ(FailureOf([&] { importer_.ImportValues(); }), c.failure);
        EXPECT_FALSE(Pending(desk_.values)) << c.failure;
    }
}

TEST_F(FichaImportTest, ValueWithoutAnAccountCodeIsRefused)
{
    // The amount and the date are fine and the account code is missing. The code is what
    // identifies the row within its process, so there is nothing to store the item under.
    Read(Ficha().set("QTDE_VALOR", "1").set("LVVALOR_RECEITA1", "1").set("LVDATA1", "2009-09-14"));
    importer_.WriteProcessRecord(PollAnswer(), 1);
    EXPECT_THROW(importer_.ImportValues(), std::exception);
    EXPECT_FALSE(Pending(desk_.values));
}

TEST_F(FichaImportTest, PendenciesKeepTheirDatesAsTextAndTheEntryDateAsADate)
{
    Ficha ficha;
    // Item 1 has a proper entry date next to a misshapen due date, item 2 has no entry date, and
    // item 3 has an entry date with a time. Together they separate the dates kept as text from the
    // one that is also parsed.
    ficha.set("QUANTIDADE", "3")
        .set("LPINDICE1", "7")
        .set("LPMOTIVO1", "VISTORIA")
        .set("LPPROVIDENCIA1", "")
        .set("LPDTENTRADA1", "2009-09-14")
        .set("LPDTVENCIMENTO1", "2009-9-4")
        .set("LPDTSAIDA1", "")
        .set("LPINDICE2", "8")
        .set("LPDTSAIDA2", "2009-10-01")
        .set("LPINDICE3", "9")
        .set("LPDTENTRADA3", "2009-09-14 10:00:00");
    ImportProcess(ficha);

    const auto pendency = [&](const std::string& column, int index) {
        return Scalar("SELECT " + column + " FROM LCRENAVAM_PENDENCIA WHERE LPINDICE = " + std::to_string(index));
    };
    EXPECT_EQ(db_.count("LCRENAVAM_PENDENCIA"), 3);
    EXPECT_EQ(pendency("LPPROCESSO_DATA", 7), importer_.state().processDate);
    EXPECT_EQ(pendency("LPMOTIVO", 7), "VISTORIA");
    EXPECT_EQ(pendency("LPPROVIDENCIA", 7), "<null>");
    EXPECT_EQ(pendency("LPDTENTRADA", 7), "14/09/2009");
    // The entry date is stored twice: as rearranged text in LPDTENTRADA and as a real date here.
    // This second copy is why a malformed entry date cannot pass.
    EXPECT_EQ(pendency("LPDTENTRADA_2", 7), "2009-09-14 00:00:00");
    // The due date is rearranged by position but not parsed, so 2009-9-4 is stored as the
    // meaningless /9-/2009 without an error. The same input as an entry date makes the ficha fail.
    EXPECT_EQ(pendency("LPDTVENCIMENTO", 7), "/9-/2009");
    EXPECT_EQ(pendency("LPDTSAIDA", 7), "<null>");
    EXPECT_EQ(pendency("LPDTENTRADA", 8), "<null>");
    // An absent entry date is null in both columns, unlike the date of a value, which has to be
    // there.
    EXPECT_EQ(pendency("LPDTENTRADA_2", 8), "<null>");
    EXPECT_EQ(pendency("LPDTSAIDA", 8), "01/10/2009");
    EXPECT_EQ(pendency("LPDTENTRADA_2", 9), "2009-09-14 00:00:00");

    // Again under the same process: updated by index, nothing deleted.
    ImportAll(ficha);
    // Lists index 7 alone. The rows 8 and 9 stay, which keeps the count at 3, and row 7 loses its
    // entry date because this answer does not send one.
    ImportAll(Ficha().set("QUANTIDADE", "1").set("LPINDICE1", "7").set("LPMOTIVO1", "OUTRO"));
    EXPECT_EQ(db_.count("LCRENAVAM_PENDENCIA"), 3);
    EXPECT_EQ(pendency("LPMOTIVO", 7), "OUTRO");
    EXPECT_EQ(pendency("LPDTENTRADA", 7), "<null>");
}

TEST_F(FichaImportTest, BadPendenciesFailTheFicha)
{
    struct Case
    {
        const char* key;
        const char* value;
        const char* failure;
    };
    // The index identifies the row, so an empty one is as bad as a wrong one. In the last case
    // 14/09/2009 is already in the target order and is still rearranged: characters 9-10 are "09",
    // 6-7 are "/2" and 1-4 are "14/0", hence 09//2/14/0.
    const Case cases[] = {
        {"LPINDICE1", "x", "LPINDICE: \"x\" is not a whole number"},
        {"LPINDICE1", "", "LPINDICE: \"\" is not a whole number"},
        {"LPDTENTRADA1", "2009-9-4", "LPDTENTRADA: \"/9-/2009\" is not a date"},
        {"LPDTENTRADA1", "14/09/2009", "LPDTENTRADA: \"09//2/14/0\" is not a date"},
    };
    for (const auto& c : cases) {
        Read(Ficha().set("QUANTIDADE", "1").set("LPINDICE1", "1").set(c.key, c.value));
        importer_.WriteProcessRecord(PollAnswer(), 1);
        EXPECT_EQ(FailureOf([&] { importer_.ImportPendencies(); }), c.failure);
        EXPECT_FALSE(Pending(desk_.pendencies)) << c.failure;
    }
}

// --- bank guides ----------------------------------------------------------------------------------

Ficha WithGuides()
{
    // Three guides with different fates: item 1 is complete, item 2 has an empty LBINDICE, and
    // item 3 has an index but an empty guide number. The single value item gives the tests a row
    // that has to be committed along with the process.
    Ficha ficha;
    ficha.set("QTDE_VALOR", "1")
        .set("LVCOD_PLANO_CONTAS1", "A")
        .set("LVDATA1", "2009-09-14")
        .set("QTDE_TAXA", "3")
        .set("LBINDICE1", "1")
        .set("LBGUIA1", "G1")
        .set("LBCOD_RECEITA1", "R1")
        .set("LBNOME1", "PAGADOR UM")
        .set("LBVALOR_GUIA1", "1234.56")
        .set("LBSERVICO_DETRAN1", "12")
        .set("LBCOD_SERV_U1", "-3")
        .set("LBDATA_GERACAO1", "14/09/2009 08:05")
        .set("LBLOTE_DATA1", "2009-09-14 10:35:00")
        .set("LBVALOR_BASE1", "1.234,56")
        .set("LBMARCAMODELO1", std::string(50, 'M'))
        .set("LBINDICE2", "")
        .set("LBGUIA2", "G2")
        .set("LBCOD_RECEITA2", "R2")
        .set("LBINDICE3", "3")
        .set("LBGUIA3", "")
        .set("LBCOD_RECEITA3", "R3")
        .set("LBVALOR_GUIA3", "1234,56")
        .set("LBDATA_GERACAO3", "14/09/2009");
    return ficha;
}

TEST_F(FichaImportTest, WithoutTheGroupFlagNoGuideIsWrittenButTheProcessIsCommitted)
{
    ImportProcess(WithGuides());

    // The guides are left out without an error, and the step still commits the process and its
    // value.
    EXPECT_EQ(db_.count("LCRENAVAM_BANCO"), 0);
    EXPECT_EQ(db_.count("LCRENAVAM"), 1);
    EXPECT_EQ(db_.count("LCRENAVAM_VALOR"), 1);
}

TEST_F(FichaImportTest, GuidesAreWrittenInGroupMode)
{
    // The file is created after importer_ was constructed and the import still honours it, so the
    // mode is not fixed at construction.
    SetGroupMode(true);
    ImportProcess(WithGuides());

    const auto guide = [&](const std::string& column, const std::string& where) {
        return Scalar("SELECT " + column + " FROM LCRENAVAM_BANCO WHERE " + where);
    };
    // Three guides were listed and two are stored: item 2 is skipped for its empty index, though
    // it has a number and a revenue code. Item 3 is kept in spite of its empty number.
    EXPECT_EQ(db_.count("LCRENAVAM_BANCO"), 2);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LCRENAVAM_BANCO WHERE LBGUIA = 'G2'"), "0");
    const std::string g1 = "LBGUIA = 'G1'";
    EXPECT_EQ(guide("LBPROCESSO_DATA", g1), importer_.state().processDate);
    EXPECT_EQ(guide("LBPROCESSO_NRO", g1), "1");
    EXPECT_EQ(guide("LBCOD_RECEITA", g1), "R1");
    EXPECT_EQ(guide("LBNOME", g1), "PAGADOR UM");
    EXPECT_EQ(guide("LBVALOR_GUIA", g1), "1234.56");
    EXPECT_EQ(guide("LBSERVICO_DETRAN", g1), "12");
    EXPECT_EQ(guide("LBCOD_SERV_U", g1), "-3");
    // Generation dates arrive as day/month/year with an optional time, batch dates as
    // year-month-day with a time. Both end up as timestamps; for item 3 the missing time becomes
    // midnight.
    EXPECT_EQ(guide("LBDATA_GERACAO", g1), "2009-09-14 08:05:00");
    EXPECT_EQ(guide("LBLOTE_DATA", g1), "2009-09-14 10:35:00");
    // This column is text, so the thousands point that would be refused in LBVALOR_GUIA is stored
    // exactly as it came.
    EXPECT_EQ(guide("LBVALOR_BASE", g1), "1.234,56");
    // 50 characters were sent and the column takes the first 38.
    EXPECT_EQ(guide("LBMARCAMODELO", g1), std::string(38, 'M'));
    EXPECT_EQ(guide("LBCPF", g1), "<null>");
    const std::string g3 = "LBCOD_RECEITA = 'R3'";
    EXPECT_EQ(guide("LBGUIA", g3), "<null>");
    EXPECT_EQ(guide("LBVALOR_GUIA", g3), "1234.56");
    EXPECT_EQ(guide("LBDATA_GERACAO", g3), "2009-09-14 00:00:00");
    // LB_INDICE comes from the generator, one value per new guide.
    EXPECT_EQ(Scalar("SELECT MAX(LB_INDICE) FROM LCRENAVAM_BANCO"),
              Scalar("SELECT GEN_ID(GEN_IDENT_BANCO, 0) FROM RDB$DATABASE"));
}

TEST_F(FichaImportTest, GuidesAreFoundAgainByNumberAndRevenueCode)
{
    SetGroupMode(true);
    ImportAll(WithGuides());
    // Remembers the row's generated key, so that an update can be told from a delete followed by
    // an insert, which would leave the same count.
    const std::string index = Scalar("SELECT LB_INDICE FROM LCRENAVAM_BANCO WHERE LBGUIA = 'G1'");

    Ficha again = WithGuides();
    // The erased name must become null in the stored row: an update rewrites the guide in full and
    // keeps nothing from the earlier answer.
    again.erase("LBNOME1").set("LBVALOR_GUIA1", "10");
    ImportAll(again);

    // G1 updated in place; the guide without a number is inserted anew each time.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LCRENAVAM_BANCO WHERE LBGUIA = 'G1'"), "1");
    EXPECT_EQ(Scalar("SELECT LB_INDICE FROM LCRENAVAM_BANCO WHERE LBGUIA = 'G1'"), index);
    EXPECT_EQ(Scalar("SELECT LBNOME FROM LCRENAVAM_BANCO WHERE LBGUIA = 'G1'"), "<null>");
    EXPECT_EQ(Scalar("SELECT LBVALOR_GUIA FROM LCRENAVAM_BANCO WHERE LBGUIA = 'G1'"), "10.00");
    // The number of this guide is stored as null, which gives the search by number and code
    // nothing to match. Two imports therefore leave two rows.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LCRENAVAM_BANCO WHERE LBCOD_RECEITA = 'R3'"), "2");
}

TEST_F(FichaImportTest, TwoGuidesWithTheSameNumberAndCodeLeaveTheLaterOne)
{
    SetGroupMode(true);
    Ficha ficha;
    // The second item has to find the row that the first one wrote in the same run. The later name
    // wins, just as for two values with one account code.
    ficha.set("QTDE_TAXA", "2")
        .set("LBINDICE1", "1")
        .set("LBGUIA1", "G")
        .set("LBCOD_RECEITA1", "R")
        .set("LBNOME1", "FIRST")
        .set("LBINDICE2", "2")
        .set("LBGUIA2", "G")
        .set("LBCOD_RECEITA2", "R")
        .set("LBNOME2", "LATER");
    ImportProcess(ficha);
    EXPECT_EQ(db_.count("LCRENAVAM_BANCO"), 1);
    EXPECT_EQ(Scalar("SELECT LBNOME FROM LCRENAVAM_BANCO"), "LATER");
}

TEST_F(FichaImportTest, BadGuideValuesFailBeforeTheFirstCommitPoint)
{
    SetGroupMode(true);
    struct Case
    {
        const char* key;
        const char* value;
        const char* failure;
    };
    // The batch date is rearranged before it is parsed: the day part by position, a space, then
    // whatever follows the date. So 14/09/2009 turns into "09//2/14/0 " with the space at the end,
    // and 2009-09-14 25:00:00 into a proper day with an impossible hour. The generation date is
    // parsed as received, which is why its messages show the original text.
    const Case cases[] = {
        {"LBVALOR_GUIA1", "1.234,56", "LBVALOR_GUIA: \"1.234,56\" is not an amount"},
        {"LBVALOR_GUIA1", "12A", "LBVALOR_GUIA: \"12A\" is not an amount"},
        {"LBSERVICO_DETRAN1", "1A", "LBSERVICO_DETRAN: \"1A\" is not a whole number"},
        {"LBCOD_SERV_U1", "1,0", "LBCOD_SERV_U: \"1,0\" is not a whole number"},
        {"LBDATA_GERACAO1", "2009-09-14", "LBDATA_GERACAO: \"2009-09-14\" is not a date and time"},
        {"LBDATA_GERACAO1", "31/02/2009", "LBDATA_GERACAO: \"31/02/2009\" is not a date and time"},
        {"LBLOTE_DATA1", "14/09/2009", "LBLOTE_DATA: \"09//2/14/0 \" is not a date and time"},
        {"LBLOTE_DATA1", "2009-09-14 25:00:00", "LBLOTE_DATA: \"14/09/2009 25:00:00\" is not a date and time"},
    };
    // No case commits, so a single database serves them all and the count of processes has to be 0
    // after each.
    for (const auto& c : cases) {
        Read(Ficha().set("QTDE_TAXA", "1").set("LBINDICE1", "1").set("LBGUIA1", "G").set(c.key, c.value));
        importer_.WriteProcessRecord(PollAnswer(), 1);
        importer_.ImportValues();
        importer_.ImportPendencies();
        EXPECT_EQ(FailureOf([&] { importer_.ImportBankGuides(); }), c.failure);
        EXPECT_FALSE(Pending(desk_.bankGuides)) << c.failure;
        EXPECT_EQ(db_.count("LCRENAVAM"), 0) << c.failure; // the commit point was not reached
    }
}

// --- vehicle and owner ----------------------------------------------------------------------------

TEST_F(FichaImportTest, NewVehicleFollowsTheColumnRules)
{
    Ficha ficha;
    // Mixes codes that cannot be read, codes that are absent, overlong text and empty values,
    // because the vehicle columns answer each of these in their own way.
    ficha.set("VEICODVEICULO", "12A")
        .set("VEICODCOMBUS", "-5")
        .set("VEIRTB", std::string(30, 'r'))
        .set("VEI_MALA_PROP", "")
        .set("VEI_MALA_ANOLIC", "2009")
        .set("VEIDTCADASTRO", "01/09/2009")
        .set("VEICOD_FROTA", "5");
    ImportProcess(ficha);
    // The SELECTs below go through another connection and find the vehicle, so this step commits
    // on its own, separately from the process.
    importer_.ImportVehicle();

    const auto vehicle = [&](const std::string& column) {
        return Scalar("SELECT " + column + " FROM CDVEICULO WHERE VEICHASSI = '" + kChassis + "'");
    };
    EXPECT_EQ(vehicle("VEIPLACA"), "ABC1234");
    // An unreadable or absent code falls back to a filler that depends on the column: 999999 here,
    // 99 for colour, species and type, 9999 for the municipality, 0 for the restrictions. The body
    // code has no filler and becomes null.
    EXPECT_EQ(vehicle("VEICODVEICULO"), "999999");
    EXPECT_EQ(vehicle("VEICODCOMBUS"), "-5");
    EXPECT_EQ(vehicle("VEICODCOR"), "99");
    EXPECT_EQ(vehicle("VEICODESPECIE"), "99");
    EXPECT_EQ(vehicle("VEICODTIPO"), "99");
    EXPECT_EQ(vehicle("VEICODRESTRICAO"), "0");
    EXPECT_EQ(vehicle("VEIRESTRICAO_IPVA"), "0");
    EXPECT_EQ(vehicle("VEICODCARROCERIA"), "<null>");
    EXPECT_EQ(vehicle("VEICODMUNICIPIO"), "9999");
    EXPECT_EQ(vehicle("VEIRTB"), std::string(25, 'r'));
    EXPECT_EQ(vehicle("VEIPBT"), "<null>");
    EXPECT_EQ(vehicle("VEI_MALA_PROP"), "<null>");
    EXPECT_EQ(vehicle("VEI_MALA_ANOLIC"), "2009");
    EXPECT_EQ(vehicle("VEIDTCADASTRO"), "2009-09-01 00:00:00");
    // The answer sent 5. The fleet code is not taken from the service, not even when the vehicle
    // is new.
    EXPECT_EQ(vehicle("VEICOD_FROTA"), "<null>");
}

TEST_F(FichaImportTest, StoredVehicleIsRewrittenAndKeepsItsFleetCode)
{
    ImportAll(Ficha().set("VEIPBT", "1500").set("VEICODCOR", "4"));
    // The fleet code is entered from the desk's side, and the next import must not wipe it.
    db_.exec(std::string("UPDATE CDVEICULO SET VEICOD_FROTA = 42 WHERE VEICHASSI = '") + kChassis + "'");

    ImportAll(Ficha().set("VEIPLACA", "XYZ9876"));

    const auto vehicle = [&](const std::string& column) {
        return Scalar("SELECT " + column + " FROM CDVEICULO WHERE VEICHASSI = '" + kChassis + "'");
    };
    EXPECT_EQ(db_.count("CDVEICULO"), 1);
    EXPECT_EQ(vehicle("VEIPLACA"), "XYZ9876");
    // The weight sent in the first import is absent from the second and becomes null. The colour
    // goes back to its filler 99, and the registration date, also absent, is set from the clock.
    EXPECT_EQ(vehicle("VEIPBT"), "<null>");
    EXPECT_EQ(vehicle("VEICODCOR"), "99");
    EXPECT_EQ(vehicle("VEIDTCADASTRO"), "2009-09-14 10:35:00");
    EXPECT_EQ(vehicle("VEICOD_FROTA"), "42");
}

TEST_F(FichaImportTest, BadVehicleValuesFailAfterTheFirstCommitPoint)
{
    struct Case
    {
        const char* key;
        const char* value;
    };
    // Two strict number columns, the second with a letter O in the year, and an empty chassis, the
    // key under which a vehicle is stored.
    const Case cases[] = {{"VEI_MALA_PROP", "2A"}, {"VEI_MALA_ANOLIC", "20O9"}, {"VEICHASSI", ""}};
    for (const auto& c : cases) {
        // Each case commits a process before it fails, so a shared database would spoil the counts
        // of the next one.
        test::TestDatabase db;
        test::SeedCompany(db);
        db::DeskDatabase desk(db.settings());
        desk.OpenMainDatasets();
        FichaImporter importer(desk, flag_);
        const std::string answer = Ficha().set(c.key, c.value).text();
        importer.ReadProcessRecordValues(answer);
        importer.ReadVehicleOwnerValues(answer);
        importer.ReadItemCounts(answer);
        importer.WriteProcessRecord(PollAnswer(), 1);
        importer.ImportValues();
        importer.ImportPendencies();
        importer.ImportBankGuides();
        EXPECT_THROW(importer.ImportVehicle(), std::exception) << c.key;
        EXPECT_FALSE(Pending(desk.vehicles)) << c.key;
        // The process was committed before the vehicle step began and remains, while the vehicle
        // table is still empty. A caller has to expect this partial result.
        EXPECT_EQ(db.count("LCRENAVAM"), 1) << c.key;
        EXPECT_EQ(db.count("CDVEICULO"), 0) << c.key;
    }
    // The message is checked on the fixture's own importer. No process record is written first,
    // since the vehicle step fails on the value itself.
    EXPECT_EQ(FailureOf([&] {
                  Read(Ficha().set("VEI_MALA_PROP", "2A"));
                  importer_.ImportVehicle();
              }),
              "VEI_MALA_PROP: \"2A\" is not a whole number");
}

TEST_F(FichaImportTest, NewOwnerIsInsertedUnderTheSettledCode)
{
    db_.exec("UPDATE CDULTIMO SET ULPROPRIETARIO = 1233");
    Ficha ficha;
    // Two nearly equal keys are sent, and the column PROMES_ANIVERSARIO takes its value from the
    // shorter one: 7 is stored and 9 is ignored. The unreadable client type falls back to 0.
    ficha.set("PROMES_ANIVERSARI", "7")
        .set("PROMES_ANIVERSARIO", "9")
        .set("PROCODTIPOCLIENTE", "x")
        .set("PRODATANASCIMENTO", "1970-01-31")
        .set("PROENDERECO", std::string(45, 'e'));
    ImportAll(ficha);

    const auto owner = [&](const std::string& column) {
        return Scalar("SELECT " + column + " FROM CDPROPRIETARIO WHERE PROCPF_CNPJ = '12345678901'");
    };
    EXPECT_EQ(owner("PROCODIGO"), "1234");
    // The process record and the owner row must carry the same code, here 1233 + 1, or the process
    // would point at somebody else.
    EXPECT_EQ(Process("LRCODPROPRIETARIO"), "1234");
    EXPECT_EQ(owner("PRONOME"), "JOSE DA SILVA");
    EXPECT_EQ(owner("PROMES_ANIVERSARIO"), "7");
    EXPECT_EQ(owner("PROCODTIPOCLIENTE"), "0");
    EXPECT_EQ(owner("PROCODMUNICIPIO"), "9999");
    // Stored as the text that was sent, with no rearranging, while the registration date is text
    // in day/month/year order taken from the clock.
    EXPECT_EQ(owner("PRODATANASCIMENTO"), "1970-01-31");
    EXPECT_EQ(owner("PRODTCADASTRO"), "14/09/2009");
    EXPECT_EQ(owner("PROENDERECO"), std::string(40, 'e'));
}

TEST_F(FichaImportTest, StoredOwnerKeepsItsCodeAndIsRewritten)
{
    // The counter of 900 would give a new owner 901. It is there to show that an owner found by
    // document keeps 57 and does not draw a new code.
    db_.exec({"INSERT INTO CDPROPRIETARIO (PROCODIGO, PRONOME, PROCPF_CNPJ, PROEMAIL, PRODTCADASTRO) "
              "VALUES (57, 'OLD', '12345678901', 'a@b.c', '01/01/2001')",
              "UPDATE CDULTIMO SET ULPROPRIETARIO = 900"});
    ImportAll(Ficha().set("PRONOME", "NEW"));

    EXPECT_EQ(db_.count("CDPROPRIETARIO"), 1);
    EXPECT_EQ(Scalar("SELECT PRONOME FROM CDPROPRIETARIO WHERE PROCODIGO = 57"), "NEW");
    // The e-mail address was on file and is missing from the ficha, so the rewrite clears it. The
    // old registration date is replaced as well.
    EXPECT_EQ(Scalar("SELECT PROEMAIL FROM CDPROPRIETARIO WHERE PROCODIGO = 57"), "<null>");
    EXPECT_EQ(Scalar("SELECT PRODTCADASTRO FROM CDPROPRIETARIO WHERE PROCODIGO = 57"), "14/09/2009");
    EXPECT_EQ(Process("LRCODPROPRIETARIO"), "57");
}

TEST_F(FichaImportTest, FailingOwnerStepLeavesTheProcessAndTheVehicleCommitted)
{
    // The stored owner's update is refused by a rule of the desk database.
    db_.exec({"INSERT INTO CDPROPRIETARIO (PROCODIGO, PROCPF_CNPJ) VALUES (5, '12345678901')",
              "ALTER TABLE CDPROPRIETARIO ADD CONSTRAINT CK_PRONOME CHECK (PRONOME IS DISTINCT FROM 'RECUSADO')"});
    ImportProcess(Ficha()
                      .set("PRONOME", "RECUSADO")
                      .set("QTDE_VALOR", "1")
                      .set("LVCOD_PLANO_CONTAS1", "A")
                      .set("LVDATA1", "2009-09-14"));
    importer_.ImportVehicle();
    EXPECT_THROW(importer_.ImportOwner(), db::DbError);
    EXPECT_FALSE(Pending(desk_.owners));

    // Process, value and vehicle were committed by their own steps and outlive the failure. The
    // history table is empty because its step comes after the owner's and was not reached.
    EXPECT_EQ(db_.count("LCRENAVAM"), 1);
    EXPECT_EQ(db_.count("LCRENAVAM_VALOR"), 1);
    EXPECT_EQ(db_.count("CDVEICULO"), 1);
    EXPECT_EQ(db_.count("CDPROPRIETARIO"), 1);
    EXPECT_EQ(db_.count("LCRENAVAM_ACESSO"), 0);
    EXPECT_EQ(Process("LRCODPROPRIETARIO"), "5");

    // The next ficha (another owner) goes through the same datasets.
    db_.exec("UPDATE CDULTIMO SET ULPROPRIETARIO = 5");
    ImportAll(Ficha().set("LRFICHA", "1002").set("PROCPF_CNPJ", "111"));
    EXPECT_EQ(Scalar("SELECT PROCODIGO FROM CDPROPRIETARIO WHERE PROCPF_CNPJ = '111'"), "6");
}

// The desk system registers its clients under the last code plus one, as the agent does. A code it
// took after the agent read cdultimo (or that cdultimo lags behind) is no failure: the ficha's owner
// gets the next free code, and its process record points at that owner, never at the desk's client.
TEST_F(FichaImportTest, ANewOwnersCodeTakenMeanwhileIsPassedOverForTheNextFreeOne)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> beforeRead; // what the desk committed before the ficha was read
        std::vector<std::string> afterRead;  // and between its reading and its process record
        const char* code;
    };
    // In the first case the counter gives 4 + 1 = 5, which another client holds, so 6 is used. In
    // the second, 5 was free when the ficha was read, but 5 and 6 are taken by the time the
    // process is written, which leads to 7. In the third, the 5 belongs to the ficha's own owner
    // and is reused.
    const Case cases[] = {
        {"cdultimo lags behind a stored client",
         {"INSERT INTO CDPROPRIETARIO (PROCODIGO, PROCPF_CNPJ) VALUES (5, '999')",
          "UPDATE CDULTIMO SET ULPROPRIETARIO = 4"},
         {},
         "6"},
        {"the desk registered clients meanwhile",
         {"UPDATE CDULTIMO SET ULPROPRIETARIO = 4"},
         {"INSERT INTO CDPROPRIETARIO (PROCODIGO, PROCPF_CNPJ) VALUES (5, '998')",
          "INSERT INTO CDPROPRIETARIO (PROCODIGO, PROCPF_CNPJ) VALUES (6, '997')"},
         "7"},
        {"the desk registered the same person meanwhile",
         {"UPDATE CDULTIMO SET ULPROPRIETARIO = 4"},
         {"INSERT INTO CDPROPRIETARIO (PROCODIGO, PROCPF_CNPJ) VALUES (5, '12345678901')"},
         "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestDatabase db;
        test::SeedCompany(db);
        db.exec(c.beforeRead);
        db::DeskDatabase desk(db.settings());
        desk.OpenMainDatasets();
        FichaImporter importer(desk, flag_);
        const std::string answer = Ficha().text();
        importer.ReadProcessRecordValues(answer);
        importer.ReadVehicleOwnerValues(answer);
        importer.ReadItemCounts(answer);
        // Runs between the reading and the writing, so the code settled while reading is already
        // out of date. WriteProcessRecord and the steps up to the commit have to settle it again
        // against the current rows.
        db.exec(c.afterRead);
        importer.WriteProcessRecord(PollAnswer(), 1);
        importer.ImportValues();
        importer.ImportPendencies();
        importer.ImportBankGuides();
        // Committed with the process record: the owner it points at is the ficha's.
        EXPECT_EQ(db.scalar("SELECT LRCODPROPRIETARIO FROM LCRENAVAM"), c.code);
        // The join returns a row although ImportOwner has not run yet: the owner is stored under
        // the code by the time the process is committed. This keeps the desk from taking that code
        // in between.
        EXPECT_EQ(db.scalar("SELECT PROCPF_CNPJ FROM CDPROPRIETARIO p JOIN LCRENAVAM r ON "
                            "p.PROCODIGO = r.LRCODPROPRIETARIO"),
                  kOwnerDocument);
        importer.ImportVehicle();
        importer.ImportOwner();
        importer.AppendAccessHistory();
        // ImportOwner completes the row that already holds the code and does not add a second one
        // for the same person.
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM CDPROPRIETARIO WHERE PROCPF_CNPJ = '12345678901'"), "1");
        EXPECT_EQ(db.scalar("SELECT PRONOME FROM CDPROPRIETARIO WHERE PROCODIGO = " + std::string(c.code)),
                  "JOSE DA SILVA");
        desk.Shutdown();
    }
}

TEST_F(FichaImportTest, ServiceValuesReachTheDatabaseOnlyAsParameters)
{
    SetGroupMode(true);
    // Spliced into a statement, this text would close the literal and add a condition that is true
    // for every row. Bound as a parameter it is an ordinary value that comes back unchanged.
    const std::string quoted = "1' OR '1'='1";
    ImportAll(Ficha().set("PROCPF_CNPJ", quoted).set("VEICHASSI", "X'Y").set("LRLOJA", quoted));

    EXPECT_EQ(Scalar("SELECT PROCPF_CNPJ FROM CDPROPRIETARIO"), quoted);
    EXPECT_EQ(Scalar("SELECT VEICHASSI FROM CDVEICULO"), "X'Y");
    // The store was looked up by the same quoted text. An empty name means that no store matched,
    // where a spliced condition would have matched them all.
    EXPECT_EQ(importer_.storeName(), "");
}

// --- access history -------------------------------------------------------------------------------

TEST_F(FichaImportTest, FirstHistoryLineWithoutTheGroupFlag)
{
    ImportAll(Ficha());
    EXPECT_EQ(History(), "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1001");
    // Outside group mode no store name is given, although the answer names store 1.
    EXPECT_EQ(importer_.storeName(), "");
}

TEST_F(FichaImportTest, FirstHistoryLineInGroupModeNamesTheDeskDocumentsAndTheStore)
{
    struct Case
    {
        const char* store;
        const char* ssp;
        const char* desp;
        const char* line;
        const char* storeName;
    };
    // Store 2 is stored with padding: the history line trims it, while storeName() returns the
    // spaces too. An unknown or empty store leaves out the Loja part. Empty documents keep their
    // separators: one space after "Desp.:", one between the two documents and one before "Loja:"
    // make the three spaces of the fifth line.
    const Case cases[] = {
        {"1", "SSP-1", "D-77",
         "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1001 Desp.: SSP-1 D-77 Loja: CENTRO", "CENTRO"},
        {"2", "SSP-1", "D-77",
         "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1001 Desp.: SSP-1 D-77 Loja: ZONA SUL",
         "ZONA SUL   "},
        {"99", "SSP-1", "D-77", "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1001 Desp.: SSP-1 D-77", ""},
        {"", "SSP-1", "D-77", "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1001 Desp.: SSP-1 D-77", ""},
        {"1", "", "", "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1001 Desp.:   Loja: CENTRO", "CENTRO"},
        {"99", "", "", "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1001 Desp.:  ", ""},
    };
    SetGroupMode(true);
    int ficha = 1001;
    for (const auto& c : cases) {
        std::string line = c.line;
        const std::string number = std::to_string(ficha++);
        // The expected lines are written with 1001, and the number of the current case takes its
        // place.
        line.replace(line.find("1001"), 4, number);
        // Each round gets its own ficha number and chassis. With the same ones it would be an
        // update, and its history would get an update line in place of the first line under test.
        ImportAll(Ficha()
                      .set("LRFICHA", number)
                      .set("LRLOJA", c.store)
                      .set("DOCUMENTO_SSP", c.ssp)
                      .set("DOCUMENTO_DESP", c.desp)
                      .set("LRCHASSI", "C" + number)
                      .set("VEICHASSI", "C" + number),
                  PollAnswer(number));
        EXPECT_EQ(History(), line);
        EXPECT_EQ(importer_.storeName(), c.storeName) << c.line;
    }
}

TEST_F(FichaImportTest, LaterImportsAddUpdateLinesSeparatedByACarriageReturn)
{
    SetGroupMode(true);
    ImportAll(Ficha().set("LRLOJA", "2"));
    ImportAll(Ficha().set("LRLOJA", "1"));
    ImportAll(Ficha().set("LRLOJA", "1"));

    const std::string history = History();
    // Lines are joined by a carriage return alone and the last one has none after it. Update lines
    // carry neither the documents nor the store, even in group mode.
    EXPECT_EQ(history, "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1001 Desp.: SSP-1 D-77 "
                       "Loja: ZONA SUL\r"
                       "[AGENCIA] 14/09/2009 10:35 Dados atualizados do processo. Ficha: 1001\r"
                       "[AGENCIA] 14/09/2009 10:35 Dados atualizados do processo. Ficha: 1001");
    EXPECT_EQ(std::count(history.begin(), history.end(), '\r'), 2);
    EXPECT_EQ(history.find('\n'), std::string::npos);
    // The history names a store only in its first line, but the completion line names the store of
    // each ficha's own process, an update's included: never the one an earlier ficha left behind.
    EXPECT_EQ(importer_.storeName(), "CENTRO");
    // Store 99 does not exist, so the name CENTRO from the import before has to be cleared and not
    // carried over.
    ImportAll(Ficha().set("LRLOJA", "99"));
    EXPECT_EQ(importer_.storeName(), "");
}

TEST_F(FichaImportTest, StoredRowWithoutHistoryGetsAFirstLine)
{
    ImportProcess(Ficha());
    // Creates the history row with a null text, between the commit of the process and the history
    // step. The importer then meets a row that exists but has nothing to append to.
    db_.exec("INSERT INTO LCRENAVAM_ACESSO (LAPROCESSO_DATA, LAPROCESSO_NRO) VALUES ('" +
             importer_.state().processDate + "', " + importer_.state().processNumber + ")");
    importer_.ImportVehicle();
    importer_.ImportOwner();
    importer_.AppendAccessHistory();

    // The row is filled and not duplicated, and the line is the one for a new process: what
    // decides is the empty history, not whether the row exists.
    EXPECT_EQ(db_.count("LCRENAVAM_ACESSO"), 1);
    EXPECT_EQ(History(), "[AGENCIA] 14/09/2009 10:35 Novo processo importado Ficha: 1001");
}

TEST_F(FichaImportTest, HistoryKeepsTheAnswersBytes)
{
    // The bytes E7 and E3 are single-byte accented letters and not valid UTF-8, so a conversion on
    // the way would change or refuse them. Each hex escape ends at the next character that is not
    // a hex digit, which is why the letter o can follow directly.
    ImportAll(Ficha().set("LRFICHA", "1001").set("LROBSERVACAO", "A\xE7\xE3o"));
    EXPECT_EQ(Process("LROBSERVACAO"), "A\xE7\xE3o");
    db_.exec("UPDATE LCRENAVAM_ACESSO SET LAHISTORICO = 'Hist\xF3rico'");
    ImportAll(Ficha());
    // The stored text is read, extended and written back, and its F3 byte has to survive both
    // directions.
    EXPECT_EQ(History(), "Hist\xF3rico\r[AGENCIA] 14/09/2009 10:35 Dados atualizados do processo. Ficha: 1001");
}

} // namespace
} // namespace vantrel::import
