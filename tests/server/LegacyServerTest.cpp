// The real agent against an older kind of desk server: a second Firebird server that offers only
// legacy authentication and no wire encryption, on port 3051 with a configuration of its own.
// The agent logs in there, imports a ficha through it and exits in order on SIGTERM.

#include "db/Database.h"
#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/FirebirdServer.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

std::string Scalar(const db::ConnectionSettings& settings, const std::string& select)
{
    db::Session session(settings);
    std::string value;
    {
        // The inner block destroys the query before the session it runs on is disconnected.
        db::Query query(session);
        query.setSql(select);
        query.open();
        value = query.isEmpty() ? "<none>" : query.field(0).isNull() ? "<null>" : query.field(0).asText();
        query.close();
    }
    session.disconnect();
    return value;
}

TEST(LegacyServer, ImportsThroughAServerWithLegacyAuthenticationAndNoWireEncryption)
{
    // Declared first and so destroyed last: the agent and the simulated service are gone before
    // the server, also when an ASSERT leaves the test early.
    LegacyFirebirdServer server;
    const fs::path databaseFolder = server.CreateDatabase();
    const db::ConnectionSettings settings = server.settings(databaseFolder);

    TempDir fichas;
    // The stem of the file name, 4911, is the number awaited below among the confirmed fichas.
    WriteFileBytes(fichas / "4911.ficha", SimpleFicha("CHASSILEG01", "111", "LEG0001"));
    SimService::Options options;
    options.fichasDir = fichas.path();
    SimService sim(options);

    TempDir root;
    for (const char* folder : {"Config", "TEMP", "envio_ag_desp"})
        fs::create_directories(root / folder);
    WriteFileBytes(root / "Config" / "IP.CFG", server.host() + "\r\n");
    WriteFileBytes(root / "Config" / "local_BD.CFG", databaseFolder.string() + "\r\n");
    WriteFileBytes(root / "Config" / "db.password", server.password() + "\n");
    // Replaces the whole mode, giving 0600: the file holds the password as plain text.
    fs::permissions(root / "Config" / "db.password", fs::perms::owner_read | fs::perms::owner_write);
    WriteFileBytes(root / "Config" / "vantrel.ini",
                   "[service]\nhost=" + sim.host() +
                       "\n[poll]\ninterval_ms=300\n[database]\npassword_file=db.password\n");

    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return sim.fichas("300") == std::vector<std::string>{"4911"}; }, 60s))
        << agent.stderrText();
    // The agent's attachment, seen from a second one while it stays attached.
    EXPECT_EQ(Scalar(settings, "SELECT MON$AUTH_METHOD FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROTOCOL IS NOT NULL "
                               "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
              "Legacy_Auth");
    // WIRE_ENCRYPTED describes the connection that asks, here Scalar's own, not the agent's.
    EXPECT_EQ(Scalar(settings, "SELECT RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') FROM RDB$DATABASE"), "FALSE");

    EXPECT_EQ(agent.terminate(20s), 0) << agent.stderrText();
    EXPECT_EQ(Scalar(settings, "SELECT VEIPLACA FROM CDVEICULO WHERE VEICHASSI = 'CHASSILEG01'"), "LEG0001");
    EXPECT_EQ(Scalar(settings, "SELECT COUNT(*) FROM LCRENAVAM_ACESSO"), "1");
    // Must follow the agent's exit. CURRENT_CONNECTION leaves out the attachment that counts, and
    // the protocol test leaves out those that did not come over the network.
    EXPECT_EQ(Scalar(settings, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROTOCOL IS NOT NULL "
                               "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
              "0")
        << "the agent detached at exit";
    EXPECT_EQ(agent.stderrText().find(server.password()), std::string::npos) << "the password is in stderr";
}

} // namespace
