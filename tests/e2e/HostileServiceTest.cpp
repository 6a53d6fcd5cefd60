// The real agent against a service that answers as an attacker would: a poll count of 2^31 - 1
// that keeps one cycle sending fetches for weeks, a request that never ends, an answer of 100 MB
// of key delimiters; and killed outright in the middle of a cycle. The agent must end in order
// within seconds when told to, bound what it takes in, and keep on disk the line of every ficha it
// confirmed.

#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/Faults.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

constexpr int kPollIntervalMs = 300;
constexpr auto kAgentTimeout = 60s;
// How soon a request to end must be honoured, inside a cycle as between cycles.
constexpr auto kEndWithin = 5s;
const char* const kCompleted = "Transa\xE7\xE3o Completa";

std::string Ficha(const std::string& number)
{
    return AnswerText({{"VEICHASSI", "CHASSIS" + number},
                       {"VEIPLACA", "PLA" + number},
                       {"PROCPF_CNPJ", number + "0000"},
                       {"PRONOME", "ANA"},
                       {"LRCHASSI", "CHASSIS" + number},
                       {"QTDE_VALOR", "1"},
                       {"LVCOD_PLANO_CONTAS1", "101"},
                       {"LVVALOR_RECEITA1", "10.00"},
                       {"LVDATA1", "2025-12-14"}});
}

// A line of /proc/PID/status in kB ("VmHWM", "VmRSS"); -1 when it cannot be read.
long StatusKb(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class HostileService : public ::testing::Test
{
protected:
    AgentRoot root;
    TempDir fichas;
    std::unique_ptr<SimService> sim;

    void SetUp() override
    {
        SeedCompany(root.database());
        SimService::Options options;
        options.fichasDir = fichas.path();
        sim = std::make_unique<SimService>(options);
    }
    void AddFichas(int first, int count)
    {
        for (int n = first; n < first + count; ++n)
            WriteFileBytes(fichas / (std::to_string(n) + ".ficha"), Ficha(std::to_string(n)));
    }
    std::vector<std::string> Confirmed() const { return StateList(sim->state(), "confirmed"); }
    std::string DayFile() const
    {
        const fs::path file = root.path() / "envio_ag_desp" / DayFileName(Now());
        return fs::exists(file) ? ReadFileBytes(file) : std::string();
    }
};

class EndRequest : public HostileService, public ::testing::WithParamInterface<int>
{
};

// ¿QUANTIDADE_PROC¿ = 2147483647: one cycle would fetch for weeks. SIGTERM, SIGINT and SIGHUP end
// it within seconds, the ficha imported before stays imported, confirmed and logged.
TEST_P(EndRequest, EndsACycleOfTwoBillionFichasWithinSeconds)
{
    const int signal = GetParam();
    AddFichas(5001, 1);
    sim->control("fault=count:2147483647&code=200");
    root.writeIni(sim->host(), kPollIntervalMs);
    AgentProcess agent(root.path());
    // Past the one ficha that exists, every fetch names none and is passed over.
    ASSERT_TRUE(agent.waitFor([&] { return sim->fichas("250").size() > 300; }, kAgentTimeout))
        << sim->state() << agent.stderrText();
    const long rssEarly = StatusKb(agent.pid(), "VmRSS");
    ASSERT_TRUE(agent.waitFor([&] { return sim->fichas("250").size() > 3000; }, kAgentTimeout));
    const long rssLate = StatusKb(agent.pid(), "VmRSS");
    std::cout << "fetches " << sim->fichas("250").size() << ", resident " << rssEarly << " kB after 300, " << rssLate
              << " kB after 3000; peak " << StatusKb(agent.pid(), "VmHWM") << " kB\n";

    const auto asked = std::chrono::steady_clock::now();
    ::kill(agent.pid(), signal);
    const int code = agent.wait(kEndWithin);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ASSERT_NE(code, -1) << "still running " << kEndWithin.count() << " s after signal " << signal;
    EXPECT_EQ(code, 0) << agent.stderrText();
    std::cout << "ended " << took.count() << " ms after signal " << signal << "\n";

    EXPECT_EQ(Confirmed(), std::vector<std::string>{"5001"});
    EXPECT_EQ(root.database().scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 5001"), "1");
    EXPECT_EQ(root.database().count("LCRENAVAM_ACESSO"), 1) << "the orderly exit commits";
    EXPECT_EQ(Count(DayFile(), kCompleted), 1u) << DayFile();
    EXPECT_EQ(DayFile().find("Cancelada"), std::string::npos) << "ending is no failure of a ficha: " << DayFile();
}

INSTANTIATE_TEST_SUITE_P(HostileService, EndRequest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// A fetch that the service holds for a minute: SIGTERM abandons it from inside the request, and the
// ficha it was for is neither failed nor logged; the next start imports it.
TEST_F(HostileService, EndsInsideARequestThatNeverAnswers)
{
    AddFichas(5051, 1);
    sim->control("fault=slow:60000&code=250");
    root.writeIni(sim->host(), kPollIntervalMs);
    {
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return sim->fichas("250").size() == 1; }, kAgentTimeout)) << agent.stderrText();
        ::kill(agent.pid(), SIGTERM);
        ASSERT_NE(agent.wait(kEndWithin), -1) << "a request in flight must not hold the agent";
        EXPECT_EQ(agent.wait(0ms), 0) << agent.stderrText();
        EXPECT_EQ(agent.stderrText().find("failed"), std::string::npos) << agent.stderrText();
    }
    EXPECT_TRUE(Confirmed().empty());
    EXPECT_EQ(DayFile(), "");
    {
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return Confirmed().size() == 1; }, kAgentTimeout)) << agent.stderrText();
        EXPECT_EQ(agent.terminate(kAgentTimeout), 0);
    }
    EXPECT_EQ(Count(DayFile(), kCompleted), 1u) << DayFile();
}

// Told to end while a confirmation is on its way: the service may already have recorded it, so a
// slow one is let finish and the day file says what the service knows; one that stalls is
// abandoned all the same, and the ficha, stored, is failed for want of its confirmation.
struct SlowConfirmation
{
    int delayMs;
    bool completed;
};

class ConfirmationInFlight : public HostileService, public ::testing::WithParamInterface<SlowConfirmation>
{
};

TEST_P(ConfirmationInFlight, EndsInOrderAndTheDayFileAgreesWithTheService)
{
    const SlowConfirmation c = GetParam();
    AddFichas(5061, 1);
    sim->control("fault=slow:" + std::to_string(c.delayMs) + "&code=300");
    root.writeIni(sim->host(), kPollIntervalMs);
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return sim->fichas("300").size() == 1; }, kAgentTimeout)) << agent.stderrText();
    ::kill(agent.pid(), SIGTERM);
    ASSERT_NE(agent.wait(kEndWithin), -1) << "a confirmation in flight must not hold the agent";
    EXPECT_EQ(agent.wait(0ms), 0) << agent.stderrText();
    EXPECT_EQ(root.database().count("LCRENAVAM_ACESSO"), 1) << "the orderly exit commits";
    EXPECT_EQ(Count(DayFile(), kCompleted), c.completed ? 1u : 0u) << DayFile();
    EXPECT_EQ(DayFile().find("Cancelada") == std::string::npos, c.completed) << DayFile();
}

INSTANTIATE_TEST_SUITE_P(HostileService, ConfirmationInFlight,
                         ::testing::Values(SlowConfirmation{1000, true}, SlowConfirmation{60000, false}),
                         [](const auto& info) {
                             return info.param.completed ? "SlowIsLetFinish" : "StalledIsAbandoned";
                         });

// Killed while a cycle goes on: each of the k fichas confirmed to the service has its line in the
// day file, although the cycle never reached its end.
TEST_F(HostileService, SigkillAfterKConfirmationsLeavesKLines)
{
    constexpr int k = 3;
    AddFichas(5101, k + 2);
    // The fetches of the first k fichas are answered at once; the next one is held.
    sim->control("fault=slow:0&code=250&count=" + std::to_string(k));
    sim->control("fault=slow:60000&code=250");
    root.writeIni(sim->host(), kPollIntervalMs);
    {
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return sim->fichas("250").size() == k + 1; }, kAgentTimeout))
            << sim->state() << agent.stderrText();
        agent.kill();
    }
    ASSERT_EQ(Confirmed().size(), static_cast<size_t>(k)) << sim->state();
    const std::string day = DayFile();
    EXPECT_EQ(Count(day, kCompleted), static_cast<size_t>(k)) << day;
    for (const std::string& ficha : Confirmed())
        EXPECT_NE(day.find("Ficha nro.: " + ficha + "  PLACA: PLA" + ficha + "\r\n"), std::string::npos) << day;
}

// 100 MB of 0xBF as a ficha answer: refused past the bound with a clear reason, as any failed
// request fails its ficha; the agent goes on with the next ficha and stays small.
TEST_F(HostileService, HundredMegabyteAnswerFailsItsFichaOnly)
{
    AddFichas(5201, 2);
    sim->control("fault=delimiters:100&code=250");
    root.writeIni(sim->host(), kPollIntervalMs);
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return Confirmed() == std::vector<std::string>{"5202"}; }, kAgentTimeout))
        << sim->state() << agent.stderrText();
    const long peakKb = StatusKb(agent.pid(), "VmHWM");
    std::cout << "peak resident memory with a 100 MB answer: " << peakKb << " kB\n";
    EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();

    const std::string err = agent.stderrText();
    EXPECT_NE(err.find("ficha 5201 failed: answer too large: the service sent more than 16777216 bytes"),
              std::string::npos)
        << err;
    EXPECT_NE(DayFile().find("Cancelada. Ficha nro.: 5201\r\n"), std::string::npos) << DayFile();
    // The whole answer would have been 100 MB, and its index far more: the agent never held it.
    EXPECT_LT(peakKb, 100 * 1024) << "kB";
}

// 15 MB of 0xBF after a ficha's keys, under the bound: the answer is taken, its keys are found and
// the ficha imports; the key index, which grew with the delimiters (24 bytes each), stays small.
TEST_F(HostileService, DelimitersUnderTheBoundStillImport)
{
    AddFichas(5251, 1);
    sim->control("fault=delimiters:15&code=250");
    root.writeIni(sim->host(), kPollIntervalMs);
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return Confirmed() == std::vector<std::string>{"5251"}; }, kAgentTimeout))
        << sim->state() << agent.stderrText();
    const long peakKb = StatusKb(agent.pid(), "VmHWM");
    std::cout << "peak resident memory with a 15 MB answer of delimiters taken: " << peakKb << " kB\n";
    EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
    EXPECT_LT(peakKb, 1024 * 1024) << "kB";
}

// A smaller bound set in vantrel.ini applies to every answer.
TEST_F(HostileService, AnswerBoundIsASetting)
{
    AddFichas(5301, 1);
    sim->control("fault=huge:2&code=250");
    root.writeIni(sim->host(), kPollIntervalMs, "[service]\nmax_answer_bytes=1000000\n");
    AgentProcess agent(root.path());
    ASSERT_TRUE(
        agent.waitFor([&] { return agent.stderrText().find("ficha 5301 failed") != std::string::npos; }, kAgentTimeout))
        << agent.stderrText();
    EXPECT_NE(agent.stderrText().find("more than 1000000 bytes ([service] max_answer_bytes)"), std::string::npos)
        << agent.stderrText();
    EXPECT_EQ(agent.terminate(kAgentTimeout), 0);
}

} // namespace
