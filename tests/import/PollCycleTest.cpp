// Whole poll cycles against the simulated service and a real embedded desk database.

#include "import/PollCycle.h"

#include "import/Startup.h"
#include "service/AnswerText.h"
#include "support/AnswerBuilder.h"
#include "support/CycleRig.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;
using namespace vantrel;
using vantrel::test::AnswerText;
using vantrel::test::SimService;
using vantrel::test::TestDatabase;
using vantrel::test::WriteFileBytes;

namespace
{

struct CycleRecorder : PollCycleEvents
{
    std::vector<std::string> results;
    CompanyIdentity company;
    std::vector<bool> busy; // true at each start of a cycle, false at each end
    int cyclesEnded = 0;
    int connectivityChecks = 0;
    int notices = 0;
    std::vector<std::string> errors;
    std::vector<std::string> appended; // the error list as the window is told of it
    int stopAfterNotices = -1;         // >= 0: the agent is told to end once that many notices rose
    std::function<bool()> stopWhen;    // else, when set: the agent is told to end once it says so
    std::function<void()> onNotice;
    std::vector<std::string> diagnostics;

    void CycleStarted() override { busy.push_back(true); }
    void CycleEnded() override
    {
        busy.push_back(false);
        ++cyclesEnded;
    }
    void CompanyIdentified(const CompanyIdentity& c) override { company = c; }
    void PollResult(const std::string& line) override { results.push_back(line); }
    void CheckConnectivity(const std::string&) override { ++connectivityChecks; }
    void FichaArrived() override
    {
        ++notices;
        if (onNotice)
            onNotice();
    }
    void ReportError(const std::string& m) override { errors.push_back(m); }
    void FichaFailed(const std::string& ficha) override { appended.push_back(ficha); }
    void Diagnostic(const std::string& m) override { diagnostics.push_back(m); }
    bool StopRequested() override
    {
        if (stopWhen)
            return stopWhen();
        return stopAfterNotices >= 0 && notices >= stopAfterNotices;
    }
};

// A ficha that imports cleanly: its own chassis and owner.
std::string GoodFicha(const std::string& chassis, const std::string& cpf, const std::string& plate,
                      std::vector<std::pair<std::string, std::string>> extra = {})
{
    std::vector<std::pair<std::string, std::string>> keys = {{"VEICHASSI", chassis},
                                                             {"VEIPLACA", plate},
                                                             {"PROCPF_CNPJ", cpf},
                                                             {"PRONOME", "JOAO DA SILVA"},
                                                             {"LRCHASSI", chassis},
                                                             {"DOCUMENTO_SSP", "88"},
                                                             {"DOCUMENTO_DESP", "91"},
                                                             {"LRLOJA", "1"},
                                                             {"QTDE_VALOR", "1"},
                                                             {"LVCOD_PLANO_CONTAS1", "101"},
                                                             {"LVVALOR_RECEITA1", "150.00"},
                                                             {"LVVALOR_DESPESA1", ""},
                                                             {"LVDATA1", "2025-12-14"},
                                                             {"LVDESCRICAO1", "TAXA"}};
    keys.insert(keys.end(), extra.begin(), extra.end());
    return AnswerText(keys);
}

class PollCycleTest : public ::testing::Test, protected vantrel::test::CycleRig
{
protected:
    std::unique_ptr<TestDatabase> database;
    CycleRecorder host;

    void SetUp() override
    {
        database = std::make_unique<TestDatabase>(root / "DB_DESPACHANTE.GDB");
        vantrel::test::SeedCompany(*database, "123", "12.345.678/0001-99");
        fs::create_directories(root / "Config");
    }

    void TearDown() override { StopCycle(); }

    void Start(bool reoffer = false)
    {
        SimService::Options options;
        options.reofferConfirmed = reoffer;
        StartCycle(host, HttpTimeouts{2000, 5000}, options);
    }

    std::string DayFile() const { return vantrel::test::ReadFileBytes(root / "envio_ag_desp" / DayFileName(Now())); }
};

TEST_F(PollCycleTest, TwoFichasImportedInOrderAndLoggedOnce)
{
    AddFicha("4711", GoodFicha("9BWZZZ377VT004251", "11122233344", "ABC1D23"));
    AddFicha("4712", GoodFicha("9BWZZZ377VT004252", "55566677788", "XYZ9K88"));
    Start();
    ScopedClock clock(DateTime{2025, 12, 14, 16, 20, 5, 0});
    cycle->RunOnce();

    EXPECT_EQ(sim->codes(), (std::vector<std::string>{"200", "250", "300", "250", "300"}));
    EXPECT_EQ(sim->fichas("300"), (std::vector<std::string>{"4711", "4712"}));
    EXPECT_EQ(database->count("LCRENAVAM"), 2);
    EXPECT_EQ(database->count("CDVEICULO"), 2);
    EXPECT_EQ(database->count("CDPROPRIETARIO"), 2);
    EXPECT_EQ(database->count("LCRENAVAM_VALOR"), 2);
    EXPECT_EQ(database->count("LCRENAVAM_ACESSO"), 2);
    EXPECT_EQ(log.text(), "16:20:05::.. Transa\xE7\xE3o Completa. Ficha nro.: 4711  PLACA: ABC1D23\r\n"
                          "16:20:05::.. Transa\xE7\xE3o Completa. Ficha nro.: 4712  PLACA: XYZ9K88\r\n");
    EXPECT_EQ(DayFile(), log.text());
    EXPECT_EQ(host.notices, 2);
    EXPECT_TRUE(cycle->errorList().empty());
    EXPECT_EQ(host.company.ssp, "00123");
    EXPECT_EQ(host.company.cpfCnpj, "12.345.678/0001-99");
    EXPECT_EQ(host.results.front(), "14/12/25 16:20:05 - Processo encontrado.");
    EXPECT_EQ(host.results.back(), "14/12/25 16:20:05 - Processo encontrado.  Placa: XYZ9K88");
    EXPECT_EQ(host.busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(host.cyclesEnded, 1);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_FALSE(fs::exists(startup.config.responseFile));
}

TEST_F(PollCycleTest, SecondOfThreeFailsInTheOwnerStepAndIsPassedOverLater)
{
    // The second ficha's owner is stored already, and a rule of the desk database refuses its update.
    database->exec({"INSERT INTO CDPROPRIETARIO (PROCODIGO, PROCPF_CNPJ) VALUES (1, '12312312312')",
                    "ALTER TABLE CDPROPRIETARIO ADD CONSTRAINT CK_DONO CHECK (PROCPF_CNPJ IS DISTINCT FROM "
                    "'12312312312' OR PRONOME IS NULL)",
                    "UPDATE cdultimo SET ulProprietario = 1"});
    AddFicha("1001", GoodFicha("CHASSI0001", "999", "AAA0001"));
    AddFicha("1002", GoodFicha("CHASSI0002", "12312312312", "AAA0002"));
    AddFicha("1003", GoodFicha("CHASSI0003", "999", "AAA0003"));
    Start();
    cycle->RunOnce();

    EXPECT_EQ(sim->fichas("300"), (std::vector<std::string>{"1001", "1003"}));
    EXPECT_EQ(cycle->errorList(), std::vector<std::string>{"1002"});
    EXPECT_TRUE(cycle->IsOnErrorList("1002"));
    EXPECT_FALSE(cycle->IsOnErrorList("01002"));
    EXPECT_FALSE(cycle->IsOnErrorList("1002 "));
    // What passed the first two commit points of the failed ficha stays.
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 1002"), "1");
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM CDVEICULO WHERE VEICHASSI = 'CHASSI0002'"), "1");
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM LCRENAVAM_VALOR v JOIN LCRENAVAM r ON "
                               "r.LRPROCESSO_DATA = v.LVPROCESSO_DATA AND r.LRPROCESSO_NRO = v.LVPROCESSO_NRO "
                               "WHERE r.LRFICHA = 1002"),
              "1");
    EXPECT_NE(log.text().find("Ocorreu um erro na Transa\xE7\xE3o. Transa\xE7\xE3o Cancelada. Ficha nro.: 1002\r\n"),
              std::string::npos);
    EXPECT_EQ(host.notices, 2);

    // Offered again (it was never confirmed): fetched, found on the error list, passed over silently.
    const std::string before = log.text();
    cycle->RunOnce();
    EXPECT_EQ(log.text(), before);
    EXPECT_EQ(sim->codes(), (std::vector<std::string>{"200", "250", "300", "250", "250", "300", "200", "250"}));
    EXPECT_EQ(cycle->errorList(), std::vector<std::string>{"1002"});
}

TEST_F(PollCycleTest, FichaWithResultCode001IsNeitherImportedNorReported)
{
    AddFicha("2001", GoodFicha("CH2001", "1", "PLA2001", {{"CODIGO_RETORNO", "001"}}));
    Start();
    cycle->RunOnce();
    EXPECT_EQ(sim->codes(), (std::vector<std::string>{"200", "250"}));
    EXPECT_EQ(database->count("LCRENAVAM"), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(cycle->errorList().empty());
    EXPECT_NE(host.results.back().find(" - Processo encontrado.  Placa: PLA2001"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "envio_ag_desp" / DayFileName(Now())));
}

TEST_F(PollCycleTest, GroupFlagCreatedWhileRunningInAnyCaseChangesTheLineButNotTheEndpoint)
{
    AddFicha("3001", GoodFicha("CH3001", "1", "PLA3001",
                               {{"QTDE_TAXA", "1"},
                                {"LBINDICE1", "1"},
                                {"LBGUIA1", "G1"},
                                {"LBCOD_RECEITA1", "R1"},
                                {"LBVALOR_GUIA1", "10.50"}}));
    Start();
    WriteFileBytes(root / "Config" / "GRUPO_DRAVO.CFG", "");
    ScopedClock clock(DateTime{2025, 12, 14, 16, 20, 5, 0});
    cycle->RunOnce();
    EXPECT_EQ(database->count("LCRENAVAM_BANCO"), 1);
    EXPECT_EQ(log.text(), "14/12/2025 16:20:05: Transa\xE7\xE3o Completa. Ficha: 3001 Placa: PLA3001 Desp.: 88 91 "
                          "Loja: CENTRO\r\n");
    EXPECT_NE(sim->log().find("POST /transacao.php"), std::string::npos);
    EXPECT_EQ(sim->log().find("POST /transacaov2.php"), std::string::npos);
}

TEST_F(PollCycleTest, BadCountIsReportedAndTheNextCycleRecovers)
{
    AddFicha("5001", GoodFicha("CH5001", "1", "PLA5001"));
    Start();
    sim->control("fault=count:abc&count=1");
    cycle->RunOnce();
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("abc"), std::string::npos);
    EXPECT_EQ(host.busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(host.cyclesEnded, 1);
    EXPECT_EQ(database->count("LCRENAVAM"), 0);

    cycle->RunOnce();
    EXPECT_EQ(database->count("LCRENAVAM"), 1);
    EXPECT_EQ(sim->fichas("300"), std::vector<std::string>{"5001"});
    EXPECT_EQ(host.cyclesEnded, 2);
}

TEST(PollCount, WholeNumbersWithOneSignAtMost)
{
    const std::pair<const char*, int> good[] = {{"2", 2}, {"00", 0}, {"+3", 3}, {"-2", -2}, {"2147483647", 2147483647}};
    for (const auto& [text, value] : good)
        EXPECT_EQ(ParsePollCount(text), value) << text;
    for (const char* bad : {"", "abc", "+", "-", "+-2", "-+2", "++2", " 2", "2 ", "1.0", "0x10", "2147483648"})
        EXPECT_THROW(ParsePollCount(bad), std::runtime_error) << bad;
}

TEST_F(PollCycleTest, CountsThatFetchNothing)
{
    AddFicha("6001", GoodFicha("CH6001", "1", "PLA6001"));
    Start();
    for (const char* count : {"0", "00", "-2"}) {
        sim->control(std::string("fault=count:") + count + "&count=1");
        cycle->RunOnce();
    }
    EXPECT_EQ(sim->codes(), (std::vector<std::string>{"200", "200", "200"}));
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.cyclesEnded, 3);
}

TEST_F(PollCycleTest, WrongEchoFetchesNothing)
{
    AddFicha("7001", GoodFicha("CH7001", "1", "PLA7001"));
    Start();
    for (const char* echo : {"ssp", "cpf", "tr"}) {
        sim->control(std::string("fault=wrong-echo:") + echo + "&count=1");
        cycle->RunOnce();
    }
    EXPECT_EQ(sim->codes(), (std::vector<std::string>{"200", "200", "200"}));
    EXPECT_TRUE(log.empty());
}

TEST_F(PollCycleTest, FailedPollOpensTheConnectivityCheck)
{
    AddFicha("8001", GoodFicha("CH8001", "1", "PLA8001"));
    Start();
    sim->control("fault=status:500&count=1");
    ScopedClock clock(DateTime{2025, 12, 14, 16, 20, 5, 0});
    cycle->RunOnce();
    EXPECT_EQ(host.connectivityChecks, 1);
    EXPECT_EQ(host.results.back(), "14/12/25 16:20:05 - ");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(host.cyclesEnded, 1);
}

TEST_F(PollCycleTest, FailedFetchNamesTheRequestedFicha)
{
    AddFicha("9001", GoodFicha("CH9001", "1", "PLA9001"));
    AddFicha("9002", GoodFicha("CH9002", "2", "PLA9002"));
    Start();
    sim->control("fault=status:500&count=1&code=250");
    cycle->RunOnce();
    // The first fetch fails: it is named by the number requested for it, and the second imports.
    EXPECT_EQ(cycle->errorList(), std::vector<std::string>{"9001"});
    EXPECT_NE(log.text().find("Ficha nro.: 9001\r\n"), std::string::npos);
    EXPECT_EQ(sim->fichas("300"), std::vector<std::string>{"9002"});
}

TEST_F(PollCycleTest, EmptyLogWritesNoDayFile)
{
    Start();
    cycle->RunOnce();
    EXPECT_EQ(sim->codes(), std::vector<std::string>{"200"});
    EXPECT_TRUE(fs::is_empty(root / "envio_ag_desp"));
}

// Every line the cycle adds is in the day file before the next ficha is fetched: a kill at any
// later point leaves the line of every ficha confirmed so far.
TEST_F(PollCycleTest, EachLineReachesTheDayFileAsItIsAdded)
{
    AddFicha("4721", GoodFicha("9BWZZZ377VT004721", "11122233721", "AAA4721"));
    AddFicha("4722", AnswerText({{"VEICHASSI", "9BWZZZ377VT004722"},
                                 {"VEIPLACA", "AAA4722"},
                                 {"PROCPF_CNPJ", "11122233722"},
                                 {"LRCHASSI", "9BWZZZ377VT004722"},
                                 {"QTDE_VALOR", "1"},
                                 {"LVCOD_PLANO_CONTAS1", "101"},
                                 {"LVDATA1", "not a date"}}));
    AddFicha("4723", GoodFicha("9BWZZZ377VT004723", "11122233723", "AAA4723"));
    Start();
    std::vector<std::string> dayAtNotice;
    host.onNotice = [&] { dayAtNotice.push_back(DayFile()); };
    cycle->RunOnce();

    ASSERT_EQ(dayAtNotice.size(), 2u);
    EXPECT_NE(dayAtNotice[0].find("Ficha nro.: 4721  PLACA: AAA4721\r\n"), std::string::npos) << dayAtNotice[0];
    EXPECT_NE(dayAtNotice[1].find("Cancelada. Ficha nro.: 4722\r\n"), std::string::npos) << dayAtNotice[1];
    EXPECT_NE(dayAtNotice[1].find("Ficha nro.: 4723  PLACA: AAA4723\r\n"), std::string::npos) << dayAtNotice[1];
    EXPECT_EQ(DayFile(), log.text());
}

// The error list is told of each failure once, by the ficha added at its end; it is never rebuilt.
TEST_F(PollCycleTest, ErrorListGrowsByAppending)
{
    for (const char* n : {"4731", "4732"})
        AddFicha(n, AnswerText({{"VEICHASSI", std::string("CH") + n},
                                {"PROCPF_CNPJ", n},
                                {"QTDE_VALOR", "1"},
                                {"LVCOD_PLANO_CONTAS1", "101"},
                                {"LVDATA1", "bad"}}));
    Start();
    cycle->RunOnce();
    cycle->RunOnce(); // offered again: passed over, nothing more appended
    EXPECT_EQ(host.appended, (std::vector<std::string>{"4731", "4732"}));
    EXPECT_EQ(cycle->errorList(), host.appended);
}

// Told to end inside a cycle, the cycle stops before its next ficha and closes as any cycle does:
// the ficha imported stays imported, confirmed and logged; none is failed, no error is reported.
TEST_F(PollCycleTest, ToldToEndTheCycleStopsBeforeTheNextFicha)
{
    AddFicha("4741", GoodFicha("9BWZZZ377VT004741", "11122233741", "AAA4741"));
    AddFicha("4742", GoodFicha("9BWZZZ377VT004742", "11122233742", "AAA4742"));
    AddFicha("4743", GoodFicha("9BWZZZ377VT004743", "11122233743", "AAA4743"));
    Start();
    host.stopAfterNotices = 1;
    cycle->RunOnce();
    EXPECT_EQ(sim->codes(), (std::vector<std::string>{"200", "250", "300"}));
    EXPECT_EQ(database->count("LCRENAVAM"), 1);
    EXPECT_TRUE(cycle->errorList().empty());
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    EXPECT_EQ(DayFile(), log.text());
    EXPECT_EQ(host.busy.back(), false) << "the cycle closed";
    EXPECT_FALSE(fs::exists(root / "TEMP" / "vantrel.tmp"));
}

// Counts of 2^31 - 1 for fichas that hold a few items: the item loops end past the highest item the
// answer holds, which leaves every result as the whole count would (the guides written, the
// values of a ficha failing on the first item without keys) instead of hours of lookups.
TEST_F(PollCycleTest, HugeItemCountsEndPastTheAnswersItems)
{
    WriteFileBytes(root / "Config" / "grupo_dravo.cfg", "");
    AddFicha("4751", GoodFicha("9BWZZZ377VT004751", "11122233751", "AAA4751",
                               {{"QTDE_TAXA", "2147483647"},
                                {"LBINDICE1", "1"},
                                {"LBGUIA1", "G1"},
                                {"LBCOD_RECEITA1", "R1"},
                                {"LBINDICE2", "2"},
                                {"LBGUIA2", "G2"},
                                {"LBCOD_RECEITA2", "R2"},
                                {"LBINDICE2147483647", "3"},
                                {"LBGUIA2147483647", "G3"},
                                {"LBCOD_RECEITA2147483647", "R3"}}));
    AddFicha("4752", AnswerText({{"VEICHASSI", "9BWZZZ377VT004752"},
                                 {"PROCPF_CNPJ", "11122233752"},
                                 {"LRCHASSI", "9BWZZZ377VT004752"},
                                 {"QTDE_VALOR", "2147483647"},
                                 {"LVCOD_PLANO_CONTAS1", "101"},
                                 {"LVDATA1", "2025-12-14"}}));
    Start();
    cycle->RunOnce();
    EXPECT_EQ(sim->fichas("300"), std::vector<std::string>{"4751"});
    EXPECT_EQ(database->count("LCRENAVAM_BANCO"), 3);
    EXPECT_EQ(cycle->errorList(), std::vector<std::string>{"4752"});
}

// A poll count far above the fichas the answer names: one fetch with an empty number follows the
// last ficha named, as for a count one too high, and the cycle ends (not 2^31 failing fetches,
// each with its line in the day file).
TEST_F(PollCycleTest, APollCountFarAboveTheFichasNamedSendsOneEmptyFetch)
{
    AddFicha("4801", GoodFicha("9BWZZZ377VT004801", "11122234801", "AAA4801"));
    Start();
    sim->control("fault=count:2147483647&code=200");
    sim->control("fault=status:500&code=250&count=10");
    cycle->RunOnce();
    EXPECT_EQ(sim->fichas("250"), (std::vector<std::string>{"4801", ""}));
    EXPECT_EQ(cycle->errorList(), (std::vector<std::string>{"4801", ""}));
    EXPECT_EQ(host.cyclesEnded, 1);
}

// A ficha number that is no short decimal number fails its ficha with the reason, before it is
// sent, stored or logged as it came: the poll's number is not fetched, the ficha answer's is not
// imported or confirmed; the log names the ficha by at most 20 bytes of it, control bytes escaped.
TEST_F(PollCycleTest, FichaNumbersThatAreNoNumbersFailTheirFicha)
{
    const std::string longNumber(25, '7');
    AddFicha("12a", GoodFicha("9BWZZZ377VT004811", "11122234811", "AAA4811"));
    AddFicha("123456789012345678901", GoodFicha("9BWZZZ377VT004812", "11122234812", "AAA4812"));
    AddFicha("4813", GoodFicha("9BWZZZ377VT004813", "11122234813", "AAA4813", {{"LRFICHA", longNumber}}));
    AddFicha("4814", GoodFicha("9BWZZZ377VT004814", "11122234814", "AAA4814", {{"LRFICHA", "77\x1B]0;x\x07"}}));
    AddFicha("4815", GoodFicha("9BWZZZ377VT004815", "11122234815", "AAA4815"));
    Start();
    cycle->RunOnce();
    EXPECT_EQ(sim->fichas("250"), (std::vector<std::string>{"4813", "4814", "4815"}));
    EXPECT_EQ(sim->fichas("300"), std::vector<std::string>{"4815"});
    EXPECT_EQ(database->count("LCRENAVAM"), 1);
    EXPECT_EQ(cycle->errorList(), (std::vector<std::string>{"12345678901234567890...", "12a", "4813", "4814"}));
    EXPECT_NE(log.text().find("Ficha nro.: 12345678901234567890...\r\n"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find('\x1B'), std::string::npos) << log.text();
    const auto diagnosed = [&](const std::string& what) {
        return std::any_of(host.diagnostics.begin(), host.diagnostics.end(),
                           [&](const std::string& d) { return d.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(diagnosed("LRFICHA2: '12a' is not a ficha number")) << testing::PrintToString(host.diagnostics);
    EXPECT_TRUE(diagnosed("LRFICHA: '" + longNumber + "' is not a ficha number"));
    EXPECT_TRUE(diagnosed("LRFICHA: '77\\x1B]0;x' is not a ficha number")); // the final BEL is trimmed
}

// Told to end while a ficha's items are being written, the import stops at the next item, whatever
// the counts say: the ficha is neither confirmed nor failed, and the service offers it again.
TEST_F(PollCycleTest, ToldToEndInsideTheItemStepsTheImportStopsAtTheNextItem)
{
    WriteFileBytes(root / "Config" / "grupo_dravo.cfg", "");
    std::vector<std::pair<std::string, std::string>> guides = {{"QTDE_TAXA", "2000"}};
    for (int n = 1; n <= 2000; ++n) {
        guides.emplace_back("LBINDICE" + std::to_string(n), std::to_string(n));
        guides.emplace_back("LBGUIA" + std::to_string(n), "G" + std::to_string(n));
    }
    AddFicha("4821", GoodFicha("9BWZZZ377VT004821", "11122234821", "AAA4821", guides));
    Start();
    host.stopWhen = [&] { return cycle->importer().state().fichaNumber == "4821"; };
    cycle->RunOnce();
    EXPECT_EQ(sim->fichas("250"), std::vector<std::string>{"4821"});
    EXPECT_TRUE(sim->fichas("300").empty());
    EXPECT_EQ(database->count("LCRENAVAM_BANCO"), 0);
    EXPECT_TRUE(cycle->errorList().empty());
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    EXPECT_EQ(host.cyclesEnded, 1);
}

} // namespace
