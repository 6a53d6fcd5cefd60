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
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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
public: // the cases of the tables below arrange and check through it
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

// A ficha of 150,000 bank guides keeps the agent writing for minutes. SIGTERM, SIGINT and SIGHUP end
// it within seconds, from inside the ficha; the ficha imported before stays imported, confirmed and
// logged, and the one cut short is neither confirmed nor failed (the service offers it again).
TEST_P(EndRequest, EndsInsideAFichaOfCountlessItemsWithinSeconds)
{
    const int signal = GetParam();
    AddFichas(5001, 1);
    AnswerLines guides = {{"VEICHASSI", "CHASSIS5002"}, {"VEIPLACA", "PLA5002"},    {"PROCPF_CNPJ", "50020000"},
                          {"LRCHASSI", "CHASSIS5002"},  {"QTDE_VALOR", "1"},        {"LVCOD_PLANO_CONTAS1", "101"},
                          {"LVDATA1", "2025-12-14"},    {"QTDE_TAXA", "2147483647"}};
    for (int n = 1; n <= 150000; ++n) {
        guides.emplace_back("LBINDICE" + std::to_string(n), std::to_string(n));
        guides.emplace_back("LBGUIA" + std::to_string(n), "G");
    }
    WriteFileBytes(fichas / "5002.ficha", AnswerText(guides));
    WriteFileBytes(root.path() / "Config" / "grupo_dravo.cfg", "");
    root.writeIni(sim->host(), kPollIntervalMs);
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return sim->fichas("250").size() == 2; }, kAgentTimeout))
        << sim->state() << agent.stderrText();
    std::this_thread::sleep_for(1500ms); // well inside the guides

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

// Answers an attacker on the path can send in the service's place. Each case runs the real agent
// for a few poll cycles and checks what the cycles did, what the day file holds and what reached
// standard error.
struct HostileAnswer
{
    const char* name;
    std::function<void(HostileService&)> arrange;
    std::function<void(HostileService&, const std::string& err)> check;
};

class HostileAnswers : public HostileService, public ::testing::WithParamInterface<HostileAnswer>
{
public:
    std::string Fetched() const { return Joined(sim->fichas("250")); }
    static std::string Joined(const std::vector<std::string>& items)
    {
        std::string out;
        for (const std::string& item : items)
            out += "[" + item + "]";
        return out;
    }
};

TEST_P(HostileAnswers, AreBoundedAndNeverReachATerminalRaw)
{
    GetParam().arrange(*this);
    root.writeIni(sim->host(), kPollIntervalMs);
    std::string err;
    {
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.waitFor([&] { return StateCount(sim->state(), "code-200") >= 3; }, kAgentTimeout))
            << sim->state() << agent.stderrText();
        ASSERT_EQ(agent.terminate(kEndWithin), 0) << agent.stderrText();
        err = agent.stderrText();
    }
    for (const char control : {'\x1B', '\x07'}) {
        EXPECT_EQ(err.find(control), std::string::npos) << err;
        EXPECT_EQ(DayFile().find(control), std::string::npos) << DayFile();
    }
    GetParam().check(*this, err);
}

INSTANTIATE_TEST_SUITE_P(
    HostileService, HostileAnswers,
    ::testing::Values(
        // A poll count of 2^31 - 1 naming one ficha, every fetch failing: each cycle fetches the
        // ficha and one empty number past it, not 2^31 - 1 fetches each with its failure line.
        HostileAnswer{"CountFarAboveTheFichasNamed",
                      [](HostileService& t) {
                          t.AddFichas(5401, 1);
                          t.sim->control("fault=count:2147483647&code=200&count=1000");
                          t.sim->control("fault=status:500&code=250&count=1000");
                      },
                      [](HostileService& t, const std::string&) {
                          const std::vector<std::string> fetched = t.sim->fichas("250");
                          const int polls = StateCount(t.sim->state(), "code-200");
                          ASSERT_GE(fetched.size(), 4u) << t.sim->state();
                          EXPECT_EQ(std::vector<std::string>(fetched.begin(), fetched.begin() + 4),
                                    (std::vector<std::string>{"5401", "", "5401", ""}));
                          EXPECT_LE(fetched.size(), 2u * static_cast<size_t>(polls)) << t.sim->state();
                          // Each of the two numbers fails once in the run: fetched again at every poll,
                          // it is on the error list and passed over in silence.
                          EXPECT_EQ(Count(t.DayFile(), "Cancelada. Ficha nro.: 5401\r\n"), 1u) << t.DayFile();
                          EXPECT_EQ(Count(t.DayFile(), "Cancelada. Ficha nro.: \r\n"), 1u) << t.DayFile();
                      }},
        // Every fetch of three fichas answered HTTP 500 at every poll: one failure line per ficha in
        // the day file and on standard error for the whole run, not one per poll.
        HostileAnswer{"FailingFetchesCostALinePerFicha",
                      [](HostileService& t) {
                          t.AddFichas(5451, 3);
                          t.sim->control("fault=status:500&code=250&count=1000");
                      },
                      [](HostileService& t, const std::string& err) {
                          // Two whole cycles at least: the third poll comes after the second cycle
                          // ended, and the agent may be told to end inside the third.
                          ASSERT_GE(t.sim->fichas("250").size(), 6u) << t.sim->state();
                          for (const std::string ficha : {"5451", "5452", "5453"}) {
                              EXPECT_EQ(Count(t.DayFile(), "Cancelada. Ficha nro.: " + ficha + "\r\n"), 1u)
                                  << t.DayFile();
                              EXPECT_EQ(Count(err, "ficha " + ficha + " failed"), 1u) << err;
                          }
                          EXPECT_TRUE(t.Confirmed().empty());
                      }},
        // A NUL inside a value cuts the answer text there (it is read up to it): with keys after it,
        // the ficha would be stored without them and confirmed. It fails, with the reason, once;
        // a NUL followed by blanks alone changes nothing.
        HostileAnswer{
            "NulCuttingKeysOffFailsItsFicha",
            [](HostileService& t) {
                WriteFileBytes(t.fichas / "5461.ficha",
                               SimpleFicha("CHASSIS5461", "54610000", "PLA5461",
                                           {{"PRONOME", std::string("ANA\0BEATRIZ", 11)}, {"PROENDERECO", "RUA A"}}));
                WriteFileBytes(t.fichas / "5462.ficha",
                               SimpleFicha("CHASSIS5462", "54620000", "PLA5462") + std::string("\0  \r\n", 5));
            },
            [](HostileService& t, const std::string& err) {
                EXPECT_EQ(t.Confirmed(), std::vector<std::string>{"5462"});
                EXPECT_EQ(t.root.database().scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 5461"), "0");
                EXPECT_EQ(Count(t.DayFile(), "Cancelada. Ficha nro.: 5461\r\n"), 1u) << t.DayFile();
                EXPECT_EQ(Count(err, "ficha 5461 failed: the ficha answer holds a NUL byte and the key "
                                     "PROENDERECO after it"),
                          1u)
                    << err;
            }},
        // A key planted in a free-text value ahead of its own line: the lookup would take the planted
        // plate and count. The ficha fails with the reason; the well-formed ficha beside it imports.
        HostileAnswer{
            "KeyPlantedInAValueFailsItsFicha",
            [](HostileService& t) {
                WriteFileBytes(t.fichas / "5471.ficha",
                               SpelledAnswer("¿LROBSERVACAO¿=obs ¿VEIPLACA¿=EVIL999 ¿QTDE_VALOR¿=0\r\n") +
                                   SimpleFicha("CHASSIS5471", "54710000", "PLA5471"));
                WriteFileBytes(t.fichas / "5472.ficha",
                               SimpleFicha("CHASSIS5472", "54720000", "PLA5472",
                                           {{"LROBSERVACAO", SpelledAnswer("obs ¿NAOLIDA¿=x")}}));
            },
            [](HostileService& t, const std::string& err) {
                EXPECT_EQ(t.Confirmed(), std::vector<std::string>{"5472"});
                EXPECT_EQ(t.root.database().scalar("SELECT COUNT(*) FROM CDVEICULO WHERE VEIPLACA = 'EVIL999'"), "0");
                EXPECT_EQ(Count(t.DayFile(), "Cancelada. Ficha nro.: 5471\r\n"), 1u) << t.DayFile();
                EXPECT_EQ(Count(err, "ficha 5471 failed: the key VEIPLACA occurs first inside another "
                                     "line's value"),
                          1u)
                    << err;
            }},
        // A plate that clears the screen, ficha numbers of a megabyte and with a terminal's title
        // sequence: the plate is logged escaped, the numbers fail their fichas with the reason.
        HostileAnswer{"ControlBytesAndHugeFichaNumbers",
                      [](HostileService& t) {
                          WriteFileBytes(t.fichas / "5501.ficha", SimpleFicha("CHASSIS5501", "55010000", "A\x1B[2JZ"));
                          WriteFileBytes(t.fichas / "5502.ficha",
                                         AnswerText({{"LRFICHA", std::string(1024 * 1024, '7')},
                                                     {"VEICHASSI", "CHASSIS5502"},
                                                     {"PROCPF_CNPJ", "55020000"}}));
                          WriteFileBytes(t.fichas / "5503.ficha", AnswerText({{"LRFICHA", "77\x1B]0;pwned\x07"},
                                                                              {"VEICHASSI", "CHASSIS5503"},
                                                                              {"PROCPF_CNPJ", "55030000"}}));
                      },
                      [](HostileService& t, const std::string& err) {
                          EXPECT_EQ(t.Confirmed(), std::vector<std::string>{"5501"});
                          EXPECT_EQ(t.root.database().count("LCRENAVAM"), 1);
                          const std::string day = t.DayFile();
                          EXPECT_NE(day.find("PLACA: A\\x1B[2JZ\r\n"), std::string::npos) << day;
                          EXPECT_NE(day.find("Cancelada. Ficha nro.: 5502\r\n"), std::string::npos) << day;
                          EXPECT_NE(day.find("Cancelada. Ficha nro.: 5503\r\n"), std::string::npos) << day;
                          EXPECT_LT(day.size(), 4096u);
                          EXPECT_NE(err.find("is not a ficha number"), std::string::npos) << err;
                          EXPECT_LT(err.size(), 64u * 1024) << "stderr quotes a bounded part of a value";
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Files another user of the shared folders can put where the agent looks: today's day file of
// 3 GB (sparse), or a folder the agent cannot read at its name, is kept aside under a name of its
// own and the agent imports all the same, small and quick to end; temporary names that hold the
// agent's process id, created first, do not stop it saving.
struct PlantedFile
{
    const char* name;
    std::function<void(const fs::path& dayFile)> plant;          // before the agent starts
    std::function<void(const fs::path& dayFile, pid_t)> onStart; // once it runs, before the ficha
    const char* said;
};

class PlantedFiles : public HostileService, public ::testing::WithParamInterface<PlantedFile>
{
};

TEST_P(PlantedFiles, DoNotStopTheImport)
{
    const PlantedFile& c = GetParam();
    const fs::path day = root.path() / "envio_ag_desp" / DayFileName(Now());
    if (c.plant)
        c.plant(day);
    root.writeIni(sim->host(), kPollIntervalMs);
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return StateCount(sim->state(), "code-200") >= 1; }, kAgentTimeout))
        << agent.stderrText();
    if (c.onStart)
        c.onStart(day, agent.pid());
    AddFichas(5601, 1);
    ASSERT_TRUE(
        agent.waitFor([&] { return Confirmed().size() == 1 && Count(DayFile(), kCompleted) == 1; }, kAgentTimeout))
        << sim->state() << agent.stderrText();
    const long peakKb = StatusKb(agent.pid(), "VmHWM");
    EXPECT_EQ(agent.terminate(kEndWithin), 0) << agent.stderrText();
    EXPECT_NE(agent.stderrText().find(c.said), std::string::npos) << agent.stderrText();
    EXPECT_EQ(agent.stderrText().find("saving the day file failed"), std::string::npos) << agent.stderrText();
    EXPECT_NE(DayFile().find("Ficha nro.: 5601  PLACA: PLA5601\r\n"), std::string::npos) << DayFile();
    EXPECT_LT(peakKb, 512 * 1024) << "kB";
}

INSTANTIATE_TEST_SUITE_P(
    HostileService, PlantedFiles,
    ::testing::Values(PlantedFile{"ThreeGigabyteDayFile",
                                  [](const fs::path& day) {
                                      WriteFileBytes(day, "a line of the day\r\n");
                                      fs::resize_file(day, 3ULL * 1024 * 1024 * 1024);
                                  },
                                  nullptr, "is larger than 67108864 bytes (max_day_file_bytes); not loaded, kept as "},
                      PlantedFile{"UnreadableFolderAtTheDayFilesName",
                                  [](const fs::path& day) {
                                      fs::create_directory(day);
                                      fs::permissions(day, fs::perms::none);
                                  },
                                  nullptr, "cannot be read (Is a directory); not loaded, kept as "},
                      PlantedFile{"TemporaryNamesTakenFirst", nullptr,
                                  [](const fs::path& day, pid_t pid) {
                                      const std::string prefix =
                                          "." + day.filename().string() + ".tmp-" + std::to_string(pid) + "-";
                                      for (int n = 0; n < 3000; ++n)
                                          WriteFileBytes(day.parent_path() / (prefix + std::to_string(n)), "taken");
                                  },
                                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The agent's own limit on the day file it loads is a setting.
TEST_F(HostileService, DayFileBoundIsASetting)
{
    const fs::path day = root.path() / "envio_ag_desp" / DayFileName(Now());
    WriteFileBytes(day, std::string(2000, 'x') + "\r\n");
    root.writeIni(sim->host(), kPollIntervalMs, "[log]\nmax_day_file_bytes=1000\n");
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return StateCount(sim->state(), "code-200") >= 1; }, kAgentTimeout))
        << agent.stderrText();
    EXPECT_EQ(agent.terminate(kEndWithin), 0);
    EXPECT_NE(agent.stderrText().find("is larger than 1000 bytes"), std::string::npos) << agent.stderrText();
    const fs::path kept = day.parent_path() / (day.stem().string() + ".kept-1.txt");
    EXPECT_EQ(ReadFileBytes(kept), std::string(2000, 'x') + "\r\n");
}

// 1,100 idle connections to the agent's socket, more than its descriptors allow: the agent keeps a
// few, closes the rest, and a second start still reaches it afterwards.
TEST_F(HostileService, AFloodOfConnectionsCannotCloseTheSocket)
{
    root.writeIni(sim->host(), kPollIntervalMs);
    const fs::path socketFile = root.path() / "TEMP" / "vantrel.sock";
    rlimit before = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit agentLimit = before;
    agentLimit.rlim_cur = 1024; // the usual soft limit of a desktop session
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &agentLimit), 0);
    AgentProcess agent(root.path());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(agent.waitFor([&] { return StateCount(sim->state(), "code-200") >= 1 && fs::exists(socketFile); },
                              kAgentTimeout))
        << agent.stderrText();

    std::vector<int> flood;
    const auto floodUntil = std::chrono::steady_clock::now() + 10s;
    while (flood.size() < 1100 && std::chrono::steady_clock::now() < floodUntil) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(1ms); // the backlog is full: let the agent accept
            continue;
        }
        flood.push_back(fd);
    }
    std::cout << flood.size() << " connections made\n";
    std::this_thread::sleep_for(2s);
    for (const int fd : flood)
        ::close(fd);
    std::this_thread::sleep_for(2s);

    AgentProcess second(root.path());
    EXPECT_EQ(second.wait(kAgentTimeout), 0);
    EXPECT_NE(second.stderrText().find("; asked it to show its window"), std::string::npos) << second.stderrText();
    EXPECT_EQ(agent.terminate(kEndWithin), 0) << agent.stderrText();
}

} // namespace
