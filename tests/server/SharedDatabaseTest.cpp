// One desk database shared as an office shares it: the desk system writing beside the agent through
// connections of its own, and the agents of several desks (each with its own install root) naming
// the same database on the Firebird server. Each ficha is stored once and confirmed once, nothing
// the desk committed is written over, and every process record names its own ficha's owner.

#include "import/PollCycle.h"
#include "import/Startup.h"
#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/CycleRig.h"
#include "support/FirebirdServer.h"
#include "support/RemoteRoot.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

const char* const kFailureLine = "Transa\xE7\xE3o Cancelada";

struct CycleRecorder : PollCycleEvents
{
    std::vector<std::string> errors;
    std::vector<std::string> failed;
    void ReportError(const std::string& m) override { errors.push_back(m); }
    void FichaFailed(const std::string& ficha) override { failed.push_back(ficha); }
};

class SharedDatabaseTest : public ::testing::Test, protected CycleRig
{
protected:
    std::unique_ptr<ServerDatabase> database;
    CycleRecorder host;

    void SetUp() override
    {
        FirebirdServer::Start();
        database = std::make_unique<ServerDatabase>();
        fs::create_directories(root / "Config");
        WriteFileBytes(root / "Config" / "IP.CFG", std::string(kServerHost) + "\r\n");
        WriteFileBytes(root / "Config" / "local_BD.CFG", database->folder().string() + "\r\n");
    }

    void TearDown() override
    {
        cycle.reset();
        try {
            desk.Shutdown();
        } catch (const std::exception&) {
            desk.session.reset();
        }
    }

    void Start(SimService::Options options = {})
    {
        settings.dbPassword = FirebirdServer::Instance().password();
        StartCycle(host, HttpTimeouts{2000, 20000}, options);
        ASSERT_TRUE(startup.datasetsOpen);
    }

    // The desk holds `sql` in its open transaction while the agent's cycle runs into the same row,
    // and commits a second later: the cycle must have waited for it.
    void RunCycleWhileTheDeskHolds(const std::string& sql)
    {
        DeskSession deskSession(database->settings());
        deskSession.execute(sql);
        std::atomic<bool> committed{false};
        auto other = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(1s);
            committed = true;
            deskSession.end(true);
        });
        cycle->RunOnce();
        other.get();
        EXPECT_TRUE(committed) << "the cycle did not wait for the desk's transaction";
    }
};

// The desk commits a change of a row while the agent's update of that row waits for it. The agent
// must write its own columns on the row as the desk committed it: the desk's column and the line
// the desk added to the history stay.
TEST_F(SharedDatabaseTest, DeskEditsCommittedWhileTheAgentWaitedSurvive)
{
    SimService::Options options;
    options.reofferConfirmed = true;
    AddFicha("6001", SimpleFicha("CHASSISHARE1", "11122233344", "NEW6001"));
    database->exec("INSERT INTO CDVEICULO (VEICHASSI, VEIPLACA) VALUES ('CHASSISHARE1', 'OLD6001')");
    Start(options);
    cycle->RunOnce(); // stored once: the process, its history and the vehicle exist
    ASSERT_EQ(sim->fichas("300"), std::vector<std::string>{"6001"});
    ASSERT_TRUE(host.failed.empty());

    // Offered again: the desk holds the vehicle, then the history.
    RunCycleWhileTheDeskHolds("UPDATE CDVEICULO SET VEICOD_FROTA = 77 WHERE VEICHASSI = 'CHASSISHARE1'");
    RunCycleWhileTheDeskHolds("UPDATE LCRENAVAM_ACESSO SET LAHISTORICO = LAHISTORICO || ' [MESA] conferido'");

    EXPECT_TRUE(host.failed.empty());
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(sim->fichas("300"), (std::vector<std::string>{"6001", "6001", "6001"}));
    EXPECT_EQ(database->scalar("SELECT VEICOD_FROTA FROM CDVEICULO WHERE VEICHASSI = 'CHASSISHARE1'"), "77");
    EXPECT_EQ(database->scalar("SELECT VEIPLACA FROM CDVEICULO WHERE VEICHASSI = 'CHASSISHARE1'"), "NEW6001");
    const std::string history = database->scalar("SELECT LAHISTORICO FROM LCRENAVAM_ACESSO");
    EXPECT_NE(history.find(" [MESA] conferido\r[AGENCIA] "), std::string::npos) << history;
    EXPECT_EQ(Occurrences(history, "Dados atualizados do processo. Ficha: 6001"), 2) << history;
    EXPECT_EQ(database->count("LCRENAVAM"), 1);
}

// The desk registers clients all the while 100 fichas of new owners import, each under the last
// code plus one as the agent reads it too. No ficha fails for it, and every process record points
// at the owner whose CPF/CNPJ its ficha carries.
TEST_F(SharedDatabaseTest, OwnersRegisteredByTheDeskMeanwhileNeverTakeAFicha)
{
    constexpr int kFichas = 100;
    std::map<std::string, std::string> ownerOf; // ficha -> CPF
    for (int i = 0; i < kFichas; ++i) {
        const std::string ficha = std::to_string(7001 + i);
        const std::string cpf = std::to_string(30000000000LL + i);
        ownerOf[ficha] = cpf;
        AddFicha(ficha, SimpleFicha("CHASSIOWN" + ficha, cpf, "OWN" + ficha.substr(1)));
    }
    Start();
    sim->control("fault=slow:20&code=250&count=" + std::to_string(kFichas));

    std::atomic<bool> done{false};
    std::atomic<int> registered{0};
    auto deskClients = std::async(std::launch::async, [&] {
        for (int n = 0; !done; ++n) {
            try {
                DeskSession deskSession(database->settings());
                deskSession.execute("INSERT INTO CDPROPRIETARIO (PROCODIGO, PROCPF_CNPJ, PRONOME) SELECT "
                                    "COALESCE(MAX(ULPROPRIETARIO), 0) + 1, 'MESA" +
                                    std::to_string(n) + "', 'CLIENTE DA MESA' FROM CDULTIMO");
                deskSession.end(true);
                ++registered;
            } catch (const std::exception&) {
                // The agent took that code first: the desk tries again, as its operator would.
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    cycle->RunOnce();
    done = true;
    deskClients.get();

    EXPECT_GT(registered.load(), 10) << "the desk registered too few clients for a race";
    EXPECT_TRUE(host.failed.empty()) << host.failed.size() << " fichas failed, the first " << host.failed.front();
    EXPECT_EQ(sim->fichas("300").size(), static_cast<size_t>(kFichas));
    EXPECT_EQ(database->count("LCRENAVAM"), kFichas);
    const auto fichas = database->column("SELECT LRFICHA FROM LCRENAVAM ORDER BY LRFICHA");
    const auto owners = database->column("SELECT p.PROCPF_CNPJ FROM LCRENAVAM r LEFT JOIN CDPROPRIETARIO p "
                                         "ON p.PROCODIGO = r.LRCODPROPRIETARIO ORDER BY r.LRFICHA");
    ASSERT_EQ(fichas.size(), owners.size());
    int wrong = 0;
    for (size_t i = 0; i < fichas.size(); ++i)
        wrong += owners[i] != ownerOf[fichas[i]];
    EXPECT_EQ(wrong, 0) << "process records name another person as their owner";
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM (SELECT PROCPF_CNPJ FROM CDPROPRIETARIO GROUP BY PROCPF_CNPJ "
                               "HAVING COUNT(*) > 1)"),
              "0");
}

// Agents of three desks, each with its own root, all naming one database.
class SeveralDesks : public ::testing::Test
{
protected:
    static constexpr int kFichas = 200;
    static constexpr int kIntervalMs = 1000;
    ServerDatabase database;
    std::unique_ptr<SimService> sim;
    std::vector<std::unique_ptr<RemoteRoot>> roots;
    std::vector<std::unique_ptr<AgentProcess>> agents;

    void StartDesks(int desks)
    {
        SimService::Options options;
        options.samples = kFichas;
        sim = std::make_unique<SimService>(options);
        for (int i = 0; i < desks; ++i) {
            roots.push_back(std::make_unique<RemoteRoot>(database, kIntervalMs));
            roots.back()->writeIni(sim->host());
        }
        for (const auto& r : roots)
            agents.push_back(std::make_unique<AgentProcess>(r->path()));
    }

    std::vector<std::string> Confirmed() const { return sim->fichas("300"); }

    bool WaitForConfirmations(size_t n, std::chrono::seconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (Confirmed().size() >= n)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string Stderr() const
    {
        std::string all;
        for (size_t i = 0; i < agents.size(); ++i)
            all += "--- agent " + std::to_string(i) + ":\n" + agents[i]->stderrText();
        return all;
    }

    // Every ficha stored once (one process record, one history row) and confirmed once, and no
    // failure line in any desk's day file.
    void ExpectEachFichaOnce()
    {
        const auto confirmed = Confirmed();
        EXPECT_EQ(std::set<std::string>(confirmed.begin(), confirmed.end()).size(), static_cast<size_t>(kFichas));
        EXPECT_EQ(confirmed.size(), static_cast<size_t>(kFichas)) << "a ficha was confirmed twice";
        EXPECT_EQ(database.count("LCRENAVAM"), kFichas);
        EXPECT_EQ(database.scalar("SELECT COUNT(DISTINCT LRFICHA) FROM LCRENAVAM"), std::to_string(kFichas));
        EXPECT_EQ(database.count("LCRENAVAM_ACESSO"), kFichas);
        for (const auto& r : roots)
            EXPECT_EQ(r->dayFile().find(kFailureLine), std::string::npos) << r->dayFile();
        EXPECT_EQ(Stderr().find("failed"), std::string::npos) << Stderr();
    }
};

TEST_F(SeveralDesks, ThreeAgentsStoreAndConfirmEachFichaOnce)
{
    StartDesks(3);
    ASSERT_TRUE(WaitForConfirmations(kFichas, 120s)) << Confirmed().size() << " confirmed\n" << Stderr();
    // A cycle or two more: nothing is fetched again.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIntervalMs));
    ExpectEachFichaOnce();
    for (auto& agent : agents)
        EXPECT_TRUE(agent->running()) << Stderr();

    // --check of one desk names the other agents attached to the database.
    AgentProcess check(roots[0]->path(), {}, {"--check"});
    EXPECT_EQ(check.wait(60s), 0) << check.stderrText();
    EXPECT_NE(check.stderrText().find("other agents: ok: 3 other agent(s) attached to this database: "),
              std::string::npos)
        << check.stderrText();
    for (auto& agent : agents)
        EXPECT_EQ(agent->terminate(20s), 0) << Stderr();
}

// The agent that imports is killed mid-cycle: the engine lets its lock go with its attachment, and
// another desk's agent takes over within two intervals. Nothing is lost, nothing stored twice.
TEST_F(SeveralDesks, AKilledImporterIsTakenOverAndNothingIsLostOrDoubled)
{
    StartDesks(3);
    sim->control("fault=slow:40&code=250&count=" + std::to_string(kFichas));
    ASSERT_TRUE(WaitForConfirmations(30, 60s)) << Stderr();
    // The importer is the desk whose day file holds the completion lines.
    size_t importer = 0;
    for (size_t i = 0; i < roots.size(); ++i)
        if (Occurrences(roots[i]->dayFile(), "Transa\xE7\xE3o Completa") >
            Occurrences(roots[importer]->dayFile(), "Transa\xE7\xE3o Completa"))
            importer = i;
    ASSERT_GT(Occurrences(roots[importer]->dayFile(), "Transa\xE7\xE3o Completa"), 0);
    ::kill(agents[importer]->pid(), SIGKILL);
    const size_t atKill = Confirmed().size();
    ASSERT_LT(atKill, static_cast<size_t>(kFichas)) << "the backlog was cleared before the kill";
    const auto killedAt = std::chrono::steady_clock::now();
    // Two intervals, and the time of a ficha (its slow fetch and its statements) on a loaded machine.
    ASSERT_TRUE(WaitForConfirmations(atKill + 2, std::chrono::seconds(2 * kIntervalMs / 1000 + 5))) << Stderr();
    const auto tookOver = std::chrono::steady_clock::now() - killedAt;
    EXPECT_LT(tookOver, std::chrono::milliseconds(2 * kIntervalMs + 3000));

    ASSERT_TRUE(WaitForConfirmations(kFichas, 120s)) << Confirmed().size() << " confirmed\n" << Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIntervalMs));
    roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(importer)); // its day file may end mid-ficha
    ExpectEachFichaOnce();
}

} // namespace
