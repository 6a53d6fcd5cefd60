// The real agent against a simulated service that fails: a failed poll ends the agent after its
// connectivity check, a fetch past the configured time-out fails only that ficha, and nothing of
// the other fichas is lost either way.

#include "config/CommandLine.h"
#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/Faults.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <chrono>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

constexpr int kPollIntervalMs = 300;
constexpr auto kAgentTimeout = 60s;

std::string Ficha(const std::string& chassis, const std::string& cpf, const std::string& plate)
{
    return AnswerText({{"VEICHASSI", chassis},
                       {"VEIPLACA", plate},
                       {"PROCPF_CNPJ", cpf},
                       {"PRONOME", "ANA"},
                       {"LRCHASSI", chassis},
                       {"QTDE_VALOR", "1"},
                       {"LVCOD_PLANO_CONTAS1", "101"},
                       {"LVVALOR_RECEITA1", "10.00"},
                       {"LVDATA1", "2025-12-14"}});
}

class AgentServiceFaults : public ::testing::Test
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
    void AddFicha(const std::string& number)
    {
        WriteFileBytes(fichas / (number + ".ficha"), Ficha("CHASSIS" + number, number + "0000", "PLA" + number));
    }
    std::vector<std::string> Confirmed() const { return StateList(sim->state(), "confirmed"); }
    bool IsConfirmed(const std::string& ficha) const
    {
        const auto list = Confirmed();
        return std::find(list.begin(), list.end(), ficha) != list.end();
    }
};

// A host that refuses every connection: headless, the check's three attempts and its final words
// go to standard error, and the agent ends with the status that has it started again.
TEST_F(AgentServiceFaults, ARefusingHostEndsTheAgentAfterThreeAttemptsSaid)
{
    root.writeIni("127.0.0.1:9", kPollIntervalMs);
    AgentProcess agent(root.path());
    EXPECT_EQ(agent.wait(kAgentTimeout), kExitServiceUnreachable) << agent.stderrText();
    const std::string err = agent.stderrText();
    size_t at = 0;
    for (const char* line :
         {"vantrel: connectivity check: Tentativa 1 de 3.\n", "vantrel: connectivity check: Tentativa 2 de 3.\n",
          "vantrel: connectivity check: Tentativa 3 de 3.\n",
          "Informa\u00e7\u00e3o: N\u00e3o foi poss\u00edvel  a conex\u00e3o com a Internet. O programa ir\u00e1 ser "
          "fechado para voc\u00ea verificar a sua conex\u00e3o.\n",
          "vantrel: ending: the poll request failed ("}) {
        at = err.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << err;
    }
    EXPECT_EQ(Occurrences(err, "connectivity check: Tentativa"), 3) << err;
}

// Told to end while the check still tries: the agent ends at once, as asked, with success, and not
// with the status that has it started again.
TEST_F(AgentServiceFaults, TerminationDuringTheCheckEndsTheAgentAsAsked)
{
    root.writeIni("127.0.0.1:9", kPollIntervalMs);
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor(
        [&] { return agent.stderrText().find("connectivity check: Tentativa 1 de 3.") != std::string::npos; },
        kAgentTimeout))
        << agent.stderrText();
    EXPECT_EQ(agent.terminate(5s), 0) << agent.stderrText();
    const std::string err = agent.stderrText();
    EXPECT_EQ(err.find("connectivity check: Tentativa 3 de 3."), std::string::npos) << err;
    EXPECT_EQ(err.find("vantrel: ending: the poll request failed"), std::string::npos) << err;
}

class PollFailure : public AgentServiceFaults, public ::testing::WithParamInterface<int>
{
};

TEST_P(PollFailure, EndsTheAgentAfterItsCheckAndLosesNothing)
{
    const int status = GetParam();
    AddFicha("4801");
    root.writeIni(sim->host(), kPollIntervalMs);
    {
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("4801"); }, kAgentTimeout)) << agent.stderrText();
        // The next poll fails; the ficha offered meanwhile is never fetched in this run.
        sim->control("fault=status:" + std::to_string(status) + "&code=200");
        AddFicha("4802");
        // A failure status, so that whatever supervises the agent (the session's user unit, the
        // headless unit) starts it again; "Sair" and the session's end are a success.
        EXPECT_EQ(agent.wait(kAgentTimeout), kExitServiceUnreachable)
            << "the agent must end after the connectivity check";
        const std::string err = agent.stderrText();
        EXPECT_NE(err.find("poll request failed: HTTP status " + std::to_string(status)), std::string::npos) << err;
        const auto ending = err.find("vantrel: ending: the poll request failed (HTTP status " + std::to_string(status));
        ASSERT_NE(ending, std::string::npos) << err;
        EXPECT_NE(err.find("); the agent ends after the connectivity check\n", ending), std::string::npos) << err;
        // The service's host takes connections: the check says so, headless, where its window would.
        EXPECT_NE(err.find("vantrel: connectivity check: Conex\u00e3o Ativa.\n"), std::string::npos) << err;
    }
    EXPECT_EQ(sim->fichas("250"), std::vector<std::string>{"4801"});
    EXPECT_EQ(root.database().scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 4801"), "1");
    EXPECT_EQ(root.database().count("LCRENAVAM_ACESSO"), 1);

    // Started again, it takes the ficha it never fetched; the first stays as it was.
    {
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("4802"); }, kAgentTimeout)) << agent.stderrText();
        EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
    }
    EXPECT_EQ(Confirmed(), (std::vector<std::string>{"4801", "4802"}));
    EXPECT_EQ(root.database().count("LCRENAVAM"), 2);
    EXPECT_EQ(root.database().count("LCRENAVAM_VALOR"), 2);
    const std::string day = ReadFileBytes(root.path() / "envio_ag_desp" / DayFileName(Now()));
    EXPECT_NE(day.find("Ficha nro.: 4801  PLACA: PLA4801\r\n"), std::string::npos) << day;
    EXPECT_NE(day.find("Ficha nro.: 4802  PLACA: PLA4802\r\n"), std::string::npos) << day;
}

INSTANTIATE_TEST_SUITE_P(AgentServiceFaults, PollFailure, ::testing::Values(500, 404));

// [service] timeout_ms bounds each request: a fetch that outlasts it fails that ficha alone.
TEST_F(AgentServiceFaults, FetchPastTheConfiguredTimeOutFailsThatFichaOnly)
{
    AddFicha("4901");
    AddFicha("4902");
    root.writeIni(sim->host(), kPollIntervalMs, "[service]\ntimeout_ms=1500\n");
    sim->control("fault=slow:6000&code=250");
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("4902"); }, kAgentTimeout)) << agent.stderrText();
    // Fetched again in the next cycles, found on the error list and passed over.
    const int fetches = static_cast<int>(sim->fichas("250").size());
    ASSERT_TRUE(agent.waitFor([&] { return static_cast<int>(sim->fichas("250").size()) > fetches; }, kAgentTimeout));
    EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();

    const std::string err = agent.stderrText();
    EXPECT_NE(err.find("ficha 4901 failed"), std::string::npos) << err;
    EXPECT_NE(err.find("imed out"), std::string::npos) << err;
    EXPECT_EQ(Confirmed(), std::vector<std::string>{"4902"});
    EXPECT_EQ(root.database().scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 4901"), "0");
    EXPECT_EQ(root.database().scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 4902"), "1");
    const std::string day = ReadFileBytes(root.path() / "envio_ag_desp" / DayFileName(Now()));
    EXPECT_NE(day.find("Transa\xE7\xE3o Cancelada. Ficha nro.: 4901\r\n"), std::string::npos) << day;
    EXPECT_EQ(day.find("Transa\xE7\xE3o Cancelada. Ficha nro.: 4901\r\n"),
              day.rfind("Transa\xE7\xE3o Cancelada. Ficha nro.: 4901\r\n"))
        << "one failure line, however often it is offered again";
}

// Answers that are no answers (50 MB, random bytes, a body cut short) never stop the agent. The
// bound on answers is raised above the 50 MB here: the padding after its keys does not hide them.
TEST_F(AgentServiceFaults, BrokenAnswersLeaveTheAgentRunning)
{
    AddFicha("4951");
    AddFicha("4952");
    AddFicha("4953");
    root.writeIni(sim->host(), kPollIntervalMs, "[service]\ntimeout_ms=10000\nmax_answer_bytes=67108864\n");
    sim->control("fault=huge:50&code=250");
    sim->control("fault=garbage&code=250");
    sim->control("fault=truncate&code=250");
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("4951") && IsConfirmed("4952"); }, kAgentTimeout))
        << sim->state() << agent.stderrText();
    ASSERT_TRUE(agent.running());
    EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
    // The garbage answer passes its ficha over (fetched and imported in a later cycle); the cut
    // one fails its ficha, which then waits for the next start.
    EXPECT_NE(agent.stderrText().find("ficha 4953 failed"), std::string::npos) << agent.stderrText();
    EXPECT_EQ(Confirmed(), (std::vector<std::string>{"4951", "4952"}));
    EXPECT_EQ(root.database().count("LCRENAVAM"), 2);
}

} // namespace
