// The real agent killed with SIGKILL at many points of an import and started again on the same
// install root and database, against one simulated service that keeps running: every ficha the
// service offered must end stored once and confirmed, whatever point the kill hit.
//
// VANTREL_CRASH_RUNS (default 20) sets the number of random kills, VANTREL_CRASH_SEED the seed
// (default fixed; the seed and every kill's delay and point are printed).
//
// Timed kills land mostly before the first commit point (the four follow each other within a few
// milliseconds); tests/server/CrashPointsTest.cpp kills the agent held at the step after each of
// the first three by a lock of the desk system.

#include "service/AnswerText.h"
#include "service/TransactionProtocol.h"
#include "support/AgentProcess.h"
#include "support/Faults.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

constexpr int kPollIntervalMs = 200;
constexpr int kDefaultRuns = 20;
constexpr int kDefaultSeed = 20261215;
constexpr int kMaxKillDelayMs = 1500;
// A ficha's table steps take some milliseconds after its fetch is answered: kills that far after
// a fetch land between its commit points.
constexpr int kMaxKillAfterFetchMs = 10;
constexpr int kFirstSample = 1001;
constexpr auto kAgentTimeout = 60s;
constexpr auto kPerFicha = 3s;
const char* const kServiceTimeout = "[service]\ntimeout_ms=20000\n";

// One install root in group mode (so bank guides are written too) and one simulated service with
// persistent confirmations, shared by every start of the agent.
class CrashSafety : public ::testing::Test
{
protected:
    AgentRoot root;
    TempDir simDir;
    std::unique_ptr<SimService> sim;
    std::vector<std::pair<std::string, std::string>> histories;
    std::string dayFile;
    int kills = 0;

    void Start(int samples)
    {
        SeedCompany(root.database());
        WriteFileBytes(root.path() / "Config" / "grupo_dravo.cfg", "");
        SimService::Options options;
        options.samples = samples;
        options.stateFile = simDir / "confirmed.txt";
        sim = std::make_unique<SimService>(options);
        root.writeIni(sim->host(), kPollIntervalMs, kServiceTimeout);
    }

    std::string State() const { return sim->state(); }
    // As AgentProcess::waitFor, but looking every few milliseconds: a kill is timed from the moment seen.
    static bool WaitClosely(AgentProcess& agent, const std::function<bool()>& condition)
    {
        constexpr auto kStep = 3ms;
        const auto deadline = std::chrono::steady_clock::now() + kAgentTimeout;
        while (std::chrono::steady_clock::now() < deadline && agent.running()) {
            if (condition())
                return true;
            std::this_thread::sleep_for(kStep);
        }
        return condition();
    }
    // The agent has sent the given transaction ("250:1003") since the sequence held `from` entries.
    bool SentSince(size_t from, const std::string& transaction) const
    {
        const auto sequence = StateList(State(), "sequence");
        return sequence.size() > from &&
               std::find(sequence.begin() + static_cast<long>(from), sequence.end(), transaction) != sequence.end();
    }
    // A fetch has been sent since the sequence held `from` entries.
    bool FetchSince(size_t from) const
    {
        const auto sequence = StateList(State(), "sequence");
        for (size_t i = from; i < sequence.size(); ++i)
            if (sequence[i].rfind("250:", 0) == 0)
                return true;
        return false;
    }
    size_t Sent() const { return StateList(State(), "sequence").size(); }
    std::string LastTransaction() const
    {
        const auto sequence = StateList(State(), "sequence");
        return sequence.empty() ? "start" : sequence.back();
    }

    // How far the first ficha still offered has got in the desk tables: which of its four commit
    // points it has passed (a kill before the first leaves nothing of it).
    std::string Stage()
    {
        const auto offered = StateList(State(), "offered");
        if (offered.empty())
            return "all confirmed";
        TestDatabase& db = root.database();
        const std::string ficha = offered.front();
        if (db.scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = " + ficha) == "0")
            return "before commit point 1";
        if (db.scalar(
                "SELECT COUNT(*) FROM CDVEICULO v JOIN LCRENAVAM r ON r.LRCHASSI = v.VEICHASSI WHERE r.LRFICHA = " +
                ficha) == "0")
            return "after commit point 1";
        if (db.scalar("SELECT COUNT(*) FROM CDPROPRIETARIO p JOIN LCRENAVAM r ON r.LRCODPROPRIETARIO = p.PROCODIGO "
                      "WHERE r.LRFICHA = " +
                      ficha) == "0")
            return "after commit point 2";
        if (db.scalar("SELECT COUNT(*) FROM LCRENAVAM_ACESSO a JOIN LCRENAVAM r ON r.LRPROCESSO_DATA = "
                      "a.LAPROCESSO_DATA AND r.LRPROCESSO_NRO = a.LAPROCESSO_NRO WHERE r.LRFICHA = " +
                      ficha) == "0")
            return "after commit point 3";
        return "after commit point 4, unconfirmed";
    }

    // After a kill: what the desk tables must satisfy at any point, and histories and the day
    // file only ever grown at their end.
    void AuditAfterKill(const std::string& where)
    {
        ++kills;
        const DeskAudit audit{root.database()};
        const auto problems = audit.allProblems();
        EXPECT_TRUE(problems.empty()) << where << ": " << ::testing::PrintToString(problems);
        const auto now = audit.histories();
        const auto shrunk = HistoriesNotGrown(histories, now);
        EXPECT_TRUE(shrunk.empty()) << where << ": " << ::testing::PrintToString(shrunk);
        histories = now;
        const fs::path day = root.path() / "envio_ag_desp" / DayFileName(Now());
        std::error_code ec;
        const std::string text = fs::exists(day, ec) ? ReadFileBytes(day) : std::string();
        EXPECT_EQ(text.compare(0, dayFile.size(), dayFile), 0) << where << ": the day file lost lines";
        dayFile = text;
    }

    // Starts the agent, lets it run until every offered ficha is confirmed and it is idle again,
    // then ends it in order.
    void RunToQuiescence()
    {
        // The arrival notice holds each imported ficha's cycle for about a second.
        const auto timeout = kAgentTimeout + kPerFicha * StateList(State(), "offered").size();
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return StateList(State(), "offered").empty(); },
                                  std::chrono::duration_cast<std::chrono::milliseconds>(timeout)))
            << State() << agent.stderrText();
        // One more poll after the last confirmation: the cycle that confirmed it has ended.
        const int polls = StateCount(State(), "code-200");
        ASSERT_TRUE(agent.waitFor([&] { return StateCount(State(), "code-200") > polls; }, kAgentTimeout));
        EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
    }

    // The ficha's items as the service sends them, for the expected child rows.
    struct Expected
    {
        std::set<std::string> values;
        std::set<std::string> pendencies;
        std::set<std::string> guides;
    };
    Expected ExpectedRows(const std::string& ficha) const
    {
        HttpTransport transport(sim->endpoint(true), HttpTimeouts{5000, 20000});
        const std::string answer = transport.PostTransaction(
            {"CODIGO_TR=250", "SSP=00123", "CPF_CNPJ=12.345.678/0001-99", "LRFICHA=" + ficha});
        const auto count = [&](const char* key) {
            const std::string text = LookupKey(Key(key), answer);
            return text.empty() ? 0 : std::stoi(text);
        };
        const auto item = [&](const char* key, int n) { return LookupKey(IndexedKey(key, n), answer); };
        Expected e;
        for (int n = 1; n <= count("QTDE_VALOR"); ++n)
            e.values.insert(item("LVCOD_PLANO_CONTAS", n));
        for (int n = 1; n <= count("QUANTIDADE"); ++n)
            e.pendencies.insert(item("LPINDICE", n));
        for (int n = 1; n <= count("QTDE_TAXA"); ++n)
            if (!item("LBINDICE", n).empty())
                e.guides.insert(item("LBGUIA", n) + "/" + item("LBCOD_RECEITA", n));
        return e;
    }

    // At the end: each offered ficha confirmed, stored as exactly one process record under its own
    // number, with exactly the child rows its answer holds, and a history of at least one line.
    void AuditFinal(int samples)
    {
        const std::string state = State();
        const auto confirmed = StateList(state, "confirmed");
        const std::set<std::string> confirmedSet(confirmed.begin(), confirmed.end());
        EXPECT_EQ(confirmed.size(), confirmedSet.size()) << state;
        const DeskAudit audit{root.database()};
        EXPECT_TRUE(audit.allProblems().empty()) << ::testing::PrintToString(audit.allProblems());
        std::vector<std::string> expectedNumbers;
        for (int i = 0; i < samples; ++i)
            expectedNumbers.push_back(std::to_string(kFirstSample + i));
        EXPECT_EQ(audit.fichaNumbers(), expectedNumbers);
        // Child rows per ficha number, one query per table.
        const auto perFicha = [&](const char* table, const char* date, const char* number) {
            std::map<std::string, long> counts;
            for (const auto& row : root.database().column(std::string("SELECT r.LRFICHA || ':' || COUNT(c.") + date +
                                                          ") FROM LCRENAVAM r LEFT JOIN " + table + " c ON c." + date +
                                                          " = r.LRPROCESSO_DATA AND c." + number +
                                                          " = r.LRPROCESSO_NRO GROUP BY r.LRFICHA")) {
                const auto colon = row.find(':');
                counts[row.substr(0, colon)] = std::atol(row.c_str() + colon + 1);
            }
            return counts;
        };
        auto values = perFicha("LCRENAVAM_VALOR", "LVPROCESSO_DATA", "LVPROCESSO_NRO");
        auto pendencies = perFicha("LCRENAVAM_PENDENCIA", "LPPROCESSO_DATA", "LPPROCESSO_NRO");
        auto guides = perFicha("LCRENAVAM_BANCO", "LBPROCESSO_DATA", "LBPROCESSO_NRO");
        auto accesses = perFicha("LCRENAVAM_ACESSO", "LAPROCESSO_DATA", "LAPROCESSO_NRO");
        int lost = 0;
        for (const auto& ficha : expectedNumbers) {
            if (!confirmedSet.count(ficha)) {
                ++lost;
                ADD_FAILURE() << "ficha " << ficha << " never confirmed";
            }
            const Expected e = ExpectedRows(ficha);
            EXPECT_EQ(values[ficha], long(e.values.size())) << ficha;
            EXPECT_EQ(pendencies[ficha], long(e.pendencies.size())) << ficha;
            EXPECT_EQ(guides[ficha], long(e.guides.size())) << ficha;
            EXPECT_EQ(accesses[ficha], 1) << ficha;
        }
        EXPECT_EQ(audit.count("SELECT COUNT(*) FROM CDVEICULO"), samples);
        EXPECT_EQ(audit.count("SELECT COUNT(*) FROM CDPROPRIETARIO"), samples);
        EXPECT_EQ(audit.count("SELECT COUNT(*) FROM LCRENAVAM_ACESSO WHERE LAHISTORICO IS NULL"), 0);
        std::cout << "[ crash    ] kills " << kills << ", fichas " << samples << ", lost " << lost << std::endl;
    }
};

TEST_F(CrashSafety, KilledAtChosenPointsEveryFichaEndsStoredOnceAndConfirmed)
{
    constexpr int kSamples = 4;
    Start(kSamples);

    // 1. Waiting for the fetch answer: nothing of the ficha written yet.
    sim->control("fault=slow:8000&code=250");
    {
        const size_t from = Sent();
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return SentSince(from, "250:1001"); }, kAgentTimeout)) << State();
        agent.kill();
    }
    AuditAfterKill("waiting for the fetch answer");
    EXPECT_EQ(root.database().count("LCRENAVAM"), 0);
    sim->control("clear=1");

    // 2. Past the fourth commit point, the confirmation sent and recorded but its answer pending.
    sim->control("fault=slow:8000&code=300");
    {
        const size_t from = Sent();
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return SentSince(from, "300:1001"); }, kAgentTimeout)) << State();
        agent.kill();
    }
    AuditAfterKill("waiting for the confirmation answer");
    EXPECT_EQ(StateList(State(), "confirmed"), std::vector<std::string>{"1001"});
    EXPECT_EQ(root.database().scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 1001"), "1");
    sim->control("clear=1");

    // 3. All four commit points passed, the confirmation lost on the way: the ficha is on the
    // error list of that run (the next fetch is held back); the next run gets it again and
    // updates it in place.
    sim->control("fault=slow:0&code=250");
    sim->control("fault=slow:8000&code=250");
    sim->control("fault=reset&code=300");
    {
        const size_t from = Sent();
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return SentSince(from, "250:1003"); }, kAgentTimeout)) << State();
        EXPECT_NE(agent.stderrText().find("ficha 1002 failed"), std::string::npos) << agent.stderrText();
        agent.kill();
    }
    AuditAfterKill("after a lost confirmation");
    EXPECT_EQ(root.database().scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 1002"), "1");
    EXPECT_EQ(StateList(State(), "confirmed"), std::vector<std::string>{"1001"});
    const std::string identity =
        root.database().scalar("SELECT LRPROCESSO_DATA || '/' || LRPROCESSO_NRO FROM LCRENAVAM WHERE LRFICHA = 1002");
    sim->control("clear=1");

    // 4. Right after a confirmation was answered, the next fetch held back.
    sim->control("fault=slow:0&code=250");
    sim->control("fault=slow:8000&code=250");
    {
        const size_t from = Sent();
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return SentSince(from, "250:1003"); }, kAgentTimeout)) << State();
        agent.kill();
    }
    AuditAfterKill("right after a confirmation");
    EXPECT_EQ(StateList(State(), "confirmed"), (std::vector<std::string>{"1001", "1002"}));
    EXPECT_EQ(root.database().scalar("SELECT LRPROCESSO_DATA || '/' || LRPROCESSO_NRO FROM LCRENAVAM WHERE "
                                     "LRFICHA = 1002"),
              identity)
        << "re-imported in place, under the same process identity";
    sim->control("clear=1");

    RunToQuiescence();
    AuditAfterKill("after the orderly end");
    AuditFinal(kSamples);
    // The ficha imported twice has two history lines: imported, then updated.
    const std::string history = root.database().scalar(
        "SELECT a.LAHISTORICO FROM LCRENAVAM_ACESSO a JOIN LCRENAVAM r ON r.LRPROCESSO_DATA = a.LAPROCESSO_DATA AND "
        "r.LRPROCESSO_NRO = a.LAPROCESSO_NRO WHERE r.LRFICHA = 1002");
    EXPECT_NE(history.find("Novo processo importado Ficha: 1002"), std::string::npos) << history;
    EXPECT_NE(history.find("Dados atualizados do processo. Ficha: 1002"), std::string::npos) << history;
}

TEST_F(CrashSafety, KilledAtRandomPointsEveryFichaEndsStoredOnceAndConfirmed)
{
    const int runs = EnvInt("VANTREL_CRASH_RUNS", kDefaultRuns);
    const int seed = EnvInt("VANTREL_CRASH_SEED", kDefaultSeed);
    // About one ficha is confirmed per run; a few more are left for the last run.
    const int samples = runs + 8;
    Start(samples);
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::uniform_int_distribution<int> delay(0, kMaxKillDelayMs);
    std::uniform_int_distribution<int> delayAfterFetch(0, kMaxKillAfterFetchMs);
    std::uniform_int_distribution<int> slowKind(0, 2);
    std::uniform_int_distribution<int> slowMs(50, 600);
    RecordProperty("seed", seed);
    std::cout << "[ crash    ] seed " << seed << ", runs " << runs << std::endl;

    std::map<std::string, int> points;
    for (int run = 0; run < runs && !StateList(State(), "offered").empty(); ++run) {
        // Every other run the kill is timed from a fetch instead of from the first request. A slow
        // answer now and then widens the window between a fetch and its confirmation (not on the
        // fetch a kill is timed from).
        const bool fromFetch = run % 2 == 1;
        const int killAfter = fromFetch ? delayAfterFetch(rng) : delay(rng);
        const int kind = fromFetch ? 2 * (slowKind(rng) / 2) : slowKind(rng);
        const int ms = slowMs(rng);
        sim->control("clear=1");
        if (kind == 1)
            sim->control("fault=slow:" + std::to_string(ms) + "&code=250");
        else if (kind == 2)
            sim->control("fault=slow:" + std::to_string(ms) + "&code=300");
        const size_t from = Sent();
        std::string point;
        {
            AgentProcess agent(root.path());
            if (fromFetch) {
                ASSERT_TRUE(WaitClosely(agent, [&] { return FetchSince(from); })) << State() << agent.stderrText();
            } else {
                ASSERT_TRUE(WaitClosely(agent, [&] { return Sent() > from; })) << State() << agent.stderrText();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfter));
            ASSERT_TRUE(agent.running()) << agent.stderrText();
            agent.kill();
            point = LastTransaction();
        }
        const std::string stage = Stage();
        const std::string where = "run " + std::to_string(run) + " (slow " + std::to_string(kind) + ":" +
                                  std::to_string(ms) + ", kill " + std::to_string(killAfter) + " ms after the " +
                                  (fromFetch ? "first fetch" : "first request") + ", last sent " + point + ", " +
                                  stage + ")";
        std::cout << "[ crash    ] " << where << std::endl;
        ++points[stage];
        AuditAfterKill(where);
        if (HasFailure())
            return;
    }
    sim->control("clear=1");
    RunToQuiescence();
    AuditAfterKill("after the orderly end");
    AuditFinal(samples);
    for (const auto& [stage, n] : points)
        std::cout << "[ crash    ] killed " << n << "x with the next ficha " << stage << std::endl;
}

} // namespace
