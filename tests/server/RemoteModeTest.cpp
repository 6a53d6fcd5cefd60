// The real agent binary, headless, in remote mode: Config/IP.CFG names the Firebird server on
// loopback, Config/local_BD.CFG the folder of the database it serves, and the password comes from
// a root-only file named in Config/vantrel.ini. Several cycles against the simulated service, rows
// checked through the server while the agent stays attached, then an orderly exit on SIGTERM.

#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/FirebirdServer.h"
#include "support/RemoteRoot.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

TEST(RemoteMode, ImportsThroughTheServerAndCommitsTheOpenTransactionOnSigterm)
{
    ServerDatabase database;
    TempDir fichas;
    WriteFileBytes(fichas / "4711.ficha", SimpleFicha("CHASSIREM01", "111", "REM0001"));
    WriteFileBytes(fichas / "4712.ficha", SimpleFicha("CHASSIREM02", "222", "REM0002"));
    // Fails in the pendency step after its process record and value were posted: those rows wait
    // in the agent's open transaction, unseen by other connections, until exit commits them.
    WriteFileBytes(fichas / "4713.ficha",
                   SimpleFicha("CHASSIREM03", "333", "REM0003", {{"QUANTIDADE", "1"}, {"LPINDICE1", "X"}}));
    SimService::Options options;
    options.fichasDir = fichas.path();
    SimService sim(options);
    RemoteRoot root(database);
    root.writeIni(sim.host());

    AgentProcess agent(root.path(), {"ISC_PASSWORD=not-the-password"});
    ASSERT_TRUE(agent.waitFor([&] { return std::ranges::count(sim.codes(), std::string("200")) >= 3; }, 60s))
        << agent.stderrText();
    ASSERT_TRUE(agent.running()) << agent.stderrText();

    // A second connection through the server while the agent stays attached.
    EXPECT_EQ(sim.fichas("300"), (std::vector<std::string>{"4711", "4712"}));
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA IN (4711, 4712)"), "2");
    EXPECT_EQ(database.scalar("SELECT VEIPLACA FROM CDVEICULO WHERE VEICHASSI = 'CHASSIREM02'"), "REM0002");
    EXPECT_EQ(database.count("LCRENAVAM_ACESSO"), 2);
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 4713"), "0");
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROTOCOL IS NOT NULL "
                              "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
              "1");

    EXPECT_EQ(agent.terminate(20s), 0) << agent.stderrText();
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 4713"), "1");
    EXPECT_EQ(database.count("LCRENAVAM_VALOR"), 3);
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                              "AND MON$REMOTE_PROTOCOL IS NOT NULL"),
              "0");

    const std::string day = root.dayFile();
    EXPECT_NE(day.find("Ficha nro.: 4711  PLACA: REM0001\r\n"), std::string::npos) << day;
    EXPECT_NE(day.find("Ficha nro.: 4712  PLACA: REM0002\r\n"), std::string::npos) << day;
    EXPECT_NE(day.find("Transa\xE7\xE3o Cancelada. Ficha nro.: 4713\r\n"), std::string::npos) << day;
    const std::string& password = FirebirdServer::Instance().password();
    EXPECT_EQ(day.find(password), std::string::npos) << "the password is in the day file";
    EXPECT_EQ(agent.stderrText().find(password), std::string::npos) << "the password is in the agent's stderr";
}

TEST(RemoteMode, PasswordFileReadableByOthersIsRefused)
{
    ServerDatabase database;
    SimService sim(SimService::Options{});
    RemoteRoot root(database);
    root.writeIni(sim.host());
    fs::permissions(root.passwordFile(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);

    AgentProcess agent(root.path());
    EXPECT_EQ(agent.wait(30s), 1);
    const std::string err = agent.stderrText();
    EXPECT_NE(err.find("db.password pode ser lido ou alterado pelo grupo ou pelos outros usuários e foi recusado"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(FirebirdServer::Instance().password()), std::string::npos)
        << "the password is in the agent's stderr";
    EXPECT_TRUE(sim.codes().empty());
    EXPECT_EQ(root.dayFile(), "");
}

TEST(RemoteMode, WrongPasswordIsReportedWithoutShowingIt)
{
    ServerDatabase database;
    SimService sim(SimService::Options{});
    RemoteRoot root(database);
    root.writeIni(sim.host());
    const std::string wrong = "Wr0ngPassw0rdXYZ";
    WriteFileBytes(root.passwordFile(), wrong + "\n");

    AgentProcess agent(root.path());
    // Start-up fails at the company lookup; the agent goes on running without the database.
    ASSERT_TRUE(agent.waitFor([&] { return agent.stderrText().find("password") != std::string::npos; }, 30s))
        << agent.stderrText();
    agent.terminate(20s);
    const std::string err = agent.stderrText();
    EXPECT_EQ(err.find(wrong), std::string::npos) << err;
    EXPECT_EQ(err.find(FirebirdServer::Instance().password()), std::string::npos);
}

} // namespace
