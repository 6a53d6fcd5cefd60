// The real agent, in remote mode, killed (SIGKILL) at a known step of an import: the desk system
// holds the row the next step must modify locked in its own open transaction, so the agent waits
// there, its earlier commit points committed and the later ones not reached. After the kill and a
// restart the ficha must end stored once, confirmed, with its child rows.
//
//   commit point 1 (process record, values, pendencies, guides) | vehicle | 2 | owner | 3 | history | 4

#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/FirebirdServer.h"
#include "support/RemoteRoot.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

constexpr auto kAgentTimeout = 60s;
const std::string kFicha = "6101";
const std::string kChassis = "CHASSIKILL01";
const std::string kCpf = "44455566677";

struct KillPoint
{
    const char* id;
    const char* name;
    // Committed before the kill: a count that is 1 once the commit point before the wait passed.
    const char* committedCheck;
    // The statement the agent waits in, and the desk's lock that makes it wait.
    const char* waitingStatement;
    const char* deskLock;
    // A ficha imported and confirmed once before: the kill hits its second import.
    bool reimport;
};

const KillPoint kKillPoints[] = {
    {"VehicleStep", "after commit point 1, in the vehicle step",
     "SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 6101 AND EXISTS (SELECT 1 FROM LCRENAVAM_VALOR)",
     "UPDATE CDVEICULO", "UPDATE CDVEICULO SET VEIPLACA = 'DSK0001' WHERE VEICHASSI = 'CHASSIKILL01'", false},
    {"OwnerStep", "after commit point 2, in the owner step",
     "SELECT COUNT(*) FROM CDVEICULO WHERE VEICHASSI = 'CHASSIKILL01' AND VEIPLACA = 'NEW0001'",
     "UPDATE CDPROPRIETARIO", "UPDATE CDPROPRIETARIO SET PRONOME = 'DESK' WHERE PROCPF_CNPJ = '44455566677'", false},
    {"HistoryStep", "after commit point 3, in the history step",
     "SELECT COUNT(*) FROM CDPROPRIETARIO WHERE PROCPF_CNPJ = '44455566677' AND PROENDERECO = 'RUA NOVA'",
     "UPDATE LCRENAVAM_ACESSO", "UPDATE LCRENAVAM_ACESSO SET LAHISTORICO = LAHISTORICO", true},
};

void PrintTo(const KillPoint& point, std::ostream* out)
{
    *out << point.name;
}

class CrashPoints : public ::testing::TestWithParam<KillPoint>
{
protected:
    void SetUp() override { FirebirdServer::Start(); }

    // A statement of another attachment that is running (waiting on a lock counts) and starts so.
    static bool AgentWaitsIn(const ServerDatabase& database, const std::string& statement)
    {
        return database.scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> "
                               "CURRENT_CONNECTION AND MON$SQL_TEXT STARTING WITH '" +
                               statement + "'") != "0";
    }
};

TEST_P(CrashPoints, KilledWhileWaitingTheFichaEndsStoredOnceAndConfirmed)
{
    const KillPoint& point = GetParam();
    ServerDatabase database;
    // The desk already knows the vehicle and the owner, so the agent modifies their rows.
    database.exec({"INSERT INTO CDVEICULO (VEICHASSI, VEIPLACA) VALUES ('" + kChassis + "', 'OLD0001')",
                   "INSERT INTO CDPROPRIETARIO (PROCODIGO, PROCPF_CNPJ, PRONOME) VALUES (900, '" + kCpf + "', 'OLD')"});
    TempDir fichas;
    const fs::path fichaFile = fichas / (kFicha + ".ficha");
    WriteFileBytes(fichaFile, SimpleFicha(kChassis, kCpf, "NEW0001"));
    SimService::Options options;
    options.fichasDir = fichas.path();
    options.reofferConfirmed = point.reimport;
    SimService sim(options);
    RemoteRoot root(database);
    root.writeIni(sim.host());
    const auto confirmations = [&] { return sim.fichas("300").size(); };

    if (point.reimport) {
        AgentProcess first(root.path());
        ASSERT_TRUE(first.waitFor([&] { return confirmations() >= 1; }, kAgentTimeout)) << first.stderrText();
        EXPECT_EQ(first.terminate(20s), 0) << first.stderrText();
        // The service's second answer gives the owner a new address: its commit point shows it passed.
        WriteFileBytes(fichaFile, SimpleFicha(kChassis, kCpf, "NEW0001", {{"PROENDERECO", "RUA NOVA"}}));
    }
    const size_t confirmedBefore = confirmations();

    {
        DeskSession desk(database.settings());
        desk.execute(point.deskLock);
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return AgentWaitsIn(database, point.waitingStatement); }, kAgentTimeout))
            << point.name << ": " << agent.stderrText();
        EXPECT_EQ(database.scalar(point.committedCheck), "1") << point.name;
        agent.kill();
        desk.end(false);
    }
    EXPECT_EQ(confirmations(), confirmedBefore) << "killed before its confirmation";
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = " + kFicha), "1");

    AgentProcess again(root.path());
    ASSERT_TRUE(again.waitFor([&] { return confirmations() > confirmedBefore; }, kAgentTimeout)) << again.stderrText();
    EXPECT_EQ(again.terminate(20s), 0) << again.stderrText();

    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = " + kFicha), "1");
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM_VALOR"), "1");
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM CDVEICULO"), "1");
    EXPECT_EQ(database.scalar("SELECT VEIPLACA FROM CDVEICULO"), "NEW0001");
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM CDPROPRIETARIO"), "1");
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM_ACESSO"), "1");
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM_ACESSO WHERE LAHISTORICO IS NULL"), "0");
}

INSTANTIATE_TEST_SUITE_P(Server, CrashPoints, ::testing::ValuesIn(kKillPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.id); });

} // namespace
