// The real agent, headless, against a database server that keeps it waiting: on a row the desk
// system holds in an open transaction, and with the server frozen (SIGSTOP: the connection stays
// open and nothing answers, as when its host hangs or the packets are dropped). A request to end
// must not wait for the database; a frozen server must be noticed within the stall timeout, said
// once, and the agent must import again once the server answers.

#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/FirebirdServer.h"
#include "support/RemoteRoot.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

constexpr const char* kStallText = "O servidor do banco de dados n\xC3\xA3o responde";

// The firebird process that scripts/firebird-server started (and recorded): the only server
// process a test may freeze.
pid_t ServerPid()
{
    std::ifstream in("/run/vantrel-firebird-server.pids");
    std::string name;
    pid_t pid = -1;
    long long start = 0;
    while (in >> name >> pid >> start) {
        if (name == "firebird")
            return pid;
    }
    return -1;
}

// SIGSTOP on the server for the life of the object; continued however the test ends.
class FrozenServer
{
public:
    FrozenServer() : pid_(ServerPid())
    {
        if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0)
            throw std::runtime_error("cannot freeze the server started by scripts/firebird-server");
    }
    ~FrozenServer() { thaw(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    void thaw()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// gfix -v -full through the server: the errors it counts (its lines that name errors, and its exit
// status when it fails), empty when the database is sound. Warnings are not errors: a row version
// left by a cancelled or rolled-back update ("orphan backversions") is one. Validation needs the
// database to itself: an attachment the server has not yet cleared away (a dropped agent's) is
// waited for. The password travels in gfix's environment only.
std::string ValidationErrors(const ServerDatabase& database)
{
    TempDir dir;
    std::string out;
    for (int attempt = 0; attempt < 30; ++attempt) {
        ::setenv("ISC_USER", "SYSDBA", 1);
        ::setenv("ISC_PASSWORD", FirebirdServer::Instance().password().c_str(), 1);
        const int rc =
            System("/usr/bin/gfix -v -full '" + database.name() + "' > '" + (dir / "out").string() + "' 2>&1");
        ::unsetenv("ISC_PASSWORD");
        ::unsetenv("ISC_USER");
        out = ReadFileBytes(dir / "out");
        if (out.find("secondary server attachments cannot validate") != std::string::npos) {
            std::this_thread::sleep_for(500ms);
            continue;
        }
        std::istringstream lines(out);
        std::string errors;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("error") != std::string::npos &&
                line.find("Summary of validation errors") == std::string::npos)
                errors += line + "\n";
        }
        if (rc != 0)
            errors += "gfix exited with " + std::to_string(rc) + ": " + out;
        return errors;
    }
    return out;
}

void WriteIni(const RemoteRoot& root, const std::string& serviceHost, int stallTimeoutS)
{
    WriteFileBytes(root.path() / "Config" / "vantrel.ini",
                   "[service]\nhost=" + serviceHost +
                       "\n[poll]\ninterval_ms=300\n[database]\npassword_file=db.password\n" +
                       "stall_timeout_s=" + std::to_string(stallTimeoutS) + "\n");
}

// A statement of another attachment (the agent's) is running on the server whose text holds `part`.
bool StatementRuns(const ServerDatabase& database, const std::string& part)
{
    return database.scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE <> 0 AND MON$ATTACHMENT_ID <> "
                           "CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING '" +
                           part + "'") != "0";
}

class DatabaseStallTest : public ::testing::Test
{
protected:
    void SetUp() override { FirebirdServer::Start(); }
    void TearDown() override { FirebirdServer::Start(); }
};

// Told to end while its update waits on the vehicle row that the desk system holds, also when the
// server then stops answering altogether, and while it attaches to a server that was frozen before:
// the agent ends within 5 s, nothing it confirmed is missing, the ficha it was importing is not
// confirmed, and the database validates clean.
TEST_F(DatabaseStallTest, EndsWithinFiveSecondsWhileAStatementWaits)
{
    enum class Wait
    {
        HeldRow,
        HeldRowThenFrozen,
        AttachingToFrozen
    };
    struct Case
    {
        const char* name;
        Wait wait;
        std::vector<std::string> confirmed;
    };
    const std::vector<Case> cases = {
        {"row held by the desk", Wait::HeldRow, {"4800"}},
        {"row held, then the server frozen", Wait::HeldRowThenFrozen, {"4800"}},
        {"attaching to a frozen server", Wait::AttachingToFrozen, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerDatabase database;
        database.exec("INSERT INTO CDVEICULO (VEICHASSI, VEIPLACA) VALUES ('CHASSIHELD1', 'DSK0001')");
        TempDir fichas;
        WriteFileBytes(fichas / "4800.ficha", SimpleFicha("CHASSIFREE1", "111", "FRE0001"));
        WriteFileBytes(fichas / "4801.ficha", SimpleFicha("CHASSIHELD1", "222", "NEW0001"));
        SimService::Options options;
        options.fichasDir = fichas.path();
        SimService sim(options);
        RemoteRoot root(database);
        WriteIni(root, sim.host(), 60);

        auto desk = std::make_unique<DeskSession>(database.settings());
        desk->execute("UPDATE CDVEICULO SET VEIPLACA = 'DSK0002' WHERE VEICHASSI = 'CHASSIHELD1'");
        std::unique_ptr<FrozenServer> frozen;
        if (c.wait == Wait::AttachingToFrozen)
            frozen = std::make_unique<FrozenServer>();
        AgentProcess agent(root.path());
        if (c.wait == Wait::AttachingToFrozen) {
            std::this_thread::sleep_for(2s); // the start-up's company lookup attaches meanwhile
        } else {
            ASSERT_TRUE(agent.waitFor([&] { return StatementRuns(database, "UPDATE CDVEICULO"); }, 60s))
                << agent.stderrText();
        }
        if (c.wait == Wait::HeldRowThenFrozen)
            frozen = std::make_unique<FrozenServer>();

        const auto asked = std::chrono::steady_clock::now();
        ::kill(agent.pid(), SIGTERM);
        const int code = agent.wait(5s);
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(code, 0) << agent.stderrText();
        if (code < 0)
            agent.kill();
        EXPECT_LE(took, 5s) << agent.stderrText();

        if (frozen)
            frozen->thaw();
        desk->end(false);
        desk.reset();
        EXPECT_EQ(sim.fichas("300"), c.confirmed) << agent.stderrText();
        for (const std::string& ficha : c.confirmed)
            EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM_ACESSO A JOIN LCRENAVAM L ON "
                                      "L.LRPROCESSO_DATA = A.LAPROCESSO_DATA AND L.LRPROCESSO_NRO = A.LAPROCESSO_NRO "
                                      "WHERE L.LRFICHA = " +
                                      ficha),
                      "1");
        if (!c.confirmed.empty())
            EXPECT_EQ(database.scalar("SELECT VEIPLACA FROM CDVEICULO WHERE VEICHASSI = 'CHASSIFREE1'"), "FRE0001");
        EXPECT_EQ(database.scalar("SELECT VEIPLACA FROM CDVEICULO WHERE VEICHASSI = 'CHASSIHELD1'"), "DSK0001");
        EXPECT_EQ(ValidationErrors(database), "");
    }
}

// The server freezes between two cycles: the next cycle's statement gets no answer. That is
// noticed within the stall timeout and said once on standard error, however many cycles find the
// server silent; once it answers again, the next cycle attaches anew and imports what waits. A row
// the desk holds for longer than the stall timeout is no stall: the agent waits for it and imports.
TEST_F(DatabaseStallTest, FrozenServerIsNoticedOnceAndTheAgentImportsWhenItAnswers)
{
    constexpr int kStallTimeoutS = 6;
    ServerDatabase database;
    database.exec("INSERT INTO CDVEICULO (VEICHASSI, VEIPLACA) VALUES ('CHASSIHELD2', 'DSK0003')");
    TempDir fichas;
    WriteFileBytes(fichas / "4900.ficha", SimpleFicha("CHASSIHELD2", "111", "NEW0002"));
    SimService::Options options;
    options.fichasDir = fichas.path();
    SimService sim(options);
    RemoteRoot root(database);
    WriteIni(root, sim.host(), kStallTimeoutS);

    {
        DeskSession desk(database.settings());
        desk.execute("UPDATE CDVEICULO SET VEIPLACA = 'DSK0004' WHERE VEICHASSI = 'CHASSIHELD2'");
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return StatementRuns(database, "UPDATE CDVEICULO"); }, 60s))
            << agent.stderrText();
        std::this_thread::sleep_for(std::chrono::seconds(2 * kStallTimeoutS));
        EXPECT_TRUE(StatementRuns(database, "UPDATE CDVEICULO")) << agent.stderrText();
        desk.end(false);
        ASSERT_TRUE(agent.waitFor([&] { return sim.fichas("300") == std::vector<std::string>{"4900"}; }, 30s))
            << agent.stderrText();
        EXPECT_EQ(agent.stderrText().find(kStallText), std::string::npos) << agent.stderrText();

        std::unique_ptr<FrozenServer> frozen = std::make_unique<FrozenServer>();
        const auto frozenAt = std::chrono::steady_clock::now();
        WriteFileBytes(fichas / "4901.ficha", SimpleFicha("CHASSIFROZ1", "222", "FRZ0001"));
        ASSERT_TRUE(agent.waitFor([&] { return agent.stderrText().find(kStallText) != std::string::npos; },
                                  std::chrono::seconds(kStallTimeoutS + 20)))
            << agent.stderrText();
        // The bound: half the timeout before the server is asked, half for its answer, and a
        // statement that may only start up to a poll interval after the freeze.
        EXPECT_LE(std::chrono::steady_clock::now() - frozenAt, std::chrono::seconds(kStallTimeoutS + 3))
            << agent.stderrText();
        // Further cycles find it silent too.
        std::this_thread::sleep_for(std::chrono::seconds(3 * kStallTimeoutS));
        EXPECT_EQ(Occurrences(agent.stderrText(), kStallText), 1) << agent.stderrText();
        EXPECT_TRUE(sim.fichas("300") == std::vector<std::string>{"4900"});

        frozen->thaw();
        ASSERT_TRUE(agent.waitFor(
            [&] {
                return sim.fichas("300") == std::vector<std::string>{"4900", "4901"};
            },
            std::chrono::seconds(3 * kStallTimeoutS + 30)))
            << agent.stderrText();
        EXPECT_EQ(agent.terminate(20s), 0) << agent.stderrText();
        EXPECT_EQ(Occurrences(agent.stderrText(), kStallText), 1) << agent.stderrText();
    }
    EXPECT_EQ(database.scalar("SELECT VEIPLACA FROM CDVEICULO WHERE VEICHASSI = 'CHASSIFROZ1'"), "FRZ0001");
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 4901"), "1");
    EXPECT_EQ(ValidationErrors(database), "");
}

} // namespace
