// Poll cycles against a simulated service that misbehaves on one request: each fault ends as the
// cycle's rules say (connectivity check, ficha failed, ficha passed over) with the reason on the
// diagnostic output, and no other ficha is held up or loses anything.

#include "import/PollCycle.h"
#include "import/Startup.h"
#include "support/AnswerBuilder.h"
#include "support/CycleRig.h"
#include "support/Faults.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <ostream>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;

namespace
{

constexpr long kConnectTimeoutMs = 2000;
constexpr long kTotalTimeoutMs = 3000;

struct FaultRecorder : PollCycleEvents
{
    int cyclesEnded = 0;
    int connectivityChecks = 0;
    std::vector<std::string> errors;
    std::string diagnostics;

    void CycleEnded() override { ++cyclesEnded; }
    void CheckConnectivity(const std::string&) override { ++connectivityChecks; }
    void ReportError(const std::string& m) override { errors.push_back(m); }
    void Diagnostic(const std::string& m) override { diagnostics += m + "\n"; }
};

std::string Ficha(const std::string& chassis, const std::string& cpf, const std::string& plate)
{
    return AnswerText({{"VEICHASSI", chassis},
                       {"VEIPLACA", plate},
                       {"PROCPF_CNPJ", cpf},
                       {"PRONOME", "JOAO DA SILVA"},
                       {"LRCHASSI", chassis},
                       {"QTDE_VALOR", "2"},
                       {"LVCOD_PLANO_CONTAS1", "101"},
                       {"LVVALOR_RECEITA1", "150.00"},
                       {"LVDATA1", "2025-12-14"},
                       {"LVCOD_PLANO_CONTAS2", "102"},
                       {"LVVALOR_RECEITA2", "20.00"},
                       {"LVDATA2", "2025-12-14"},
                       {"QUANTIDADE", "1"},
                       {"LPINDICE1", "10"},
                       {"LPMOTIVO1", "FIRMA"}});
}

class ServiceFaults : public ::testing::Test, protected CycleRig
{
protected:
    std::unique_ptr<TestDatabase> database;
    FaultRecorder host;

    void SetUp() override
    {
        database = std::make_unique<TestDatabase>(root / "DB_DESPACHANTE.GDB");
        SeedCompany(*database, "123", "12.345.678/0001-99");
        fs::create_directories(root / "Config");
        AddFicha("5001", Ficha("CHASSIF5001", "50015001500", "FLT5001"));
        AddFicha("5002", Ficha("CHASSIF5002", "50025002500", "FLT5002"));
        StartCycle(host, HttpTimeouts{kConnectTimeoutMs, kTotalTimeoutMs});
    }

    void TearDown() override { StopCycle(); }

    void Fault(const std::string& query) { ASSERT_EQ(sim->control(query), "ok\n") << query; }
    std::vector<std::string> Confirmed() const { return StateList(sim->state(), "confirmed"); }
    std::string Stored(const std::string& ficha) const
    {
        return database->scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = " + ficha);
    }
    std::string Failure(const std::string& ficha) const
    {
        return "Transa\xE7\xE3o Cancelada. Ficha nro.: " + ficha + "\r\n";
    }
};

// What became of ficha 5001 when its fetch or confirmation met the fault.
enum class Outcome
{
    Failed,          // on the error list, failure line, nothing stored, not confirmed
    FailedButStored, // all four commit points passed, the confirmation failed
    AnswerLost,      // as FailedButStored, but the service took the confirmation before its answer was lost
    PassedOver,      // answer refused by its checks: no report, nothing stored, fetched again later
};

struct FichaFaultCase
{
    const char* name;
    const char* fault;
    Outcome outcome;
    const char* diagnostic; // part of the reason given on the diagnostic output (failures only)
};

void PrintTo(const FichaFaultCase& c, std::ostream* os)
{
    *os << c.fault;
}

class FichaFaults : public ServiceFaults, public ::testing::WithParamInterface<FichaFaultCase>
{
};

TEST_P(FichaFaults, EndAsTheRulesSayAndTheNextFichaImports)
{
    const FichaFaultCase& c = GetParam();
    Fault(c.fault);
    cycle->RunOnce();

    // The other ficha of the cycle is never held up.
    EXPECT_EQ(Stored("5002"), "1");
    EXPECT_NE(log.text().find("Ficha nro.: 5002  PLACA: FLT5002\r\n"), std::string::npos) << log.text();
    EXPECT_TRUE(host.errors.empty()) << ::testing::PrintToString(host.errors);
    EXPECT_EQ(host.connectivityChecks, 0);
    EXPECT_EQ(host.cyclesEnded, 1);
    EXPECT_FALSE(fs::exists(startup.config.responseFile));

    switch (c.outcome) {
    case Outcome::Failed:
    case Outcome::FailedButStored:
    case Outcome::AnswerLost:
        EXPECT_EQ(cycle->errorList(), std::vector<std::string>{"5001"});
        EXPECT_NE(log.text().find(Failure("5001")), std::string::npos) << log.text();
        EXPECT_NE(host.diagnostics.find("ficha 5001 failed"), std::string::npos) << host.diagnostics;
        EXPECT_NE(host.diagnostics.find(c.diagnostic), std::string::npos) << host.diagnostics;
        EXPECT_EQ(Confirmed(), c.outcome == Outcome::AnswerLost ? (std::vector<std::string>{"5001", "5002"})
                                                                : (std::vector<std::string>{"5002"}));
        EXPECT_EQ(Stored("5001"), c.outcome == Outcome::Failed ? "0" : "1");
        break;
    case Outcome::PassedOver:
        EXPECT_TRUE(cycle->errorList().empty());
        EXPECT_EQ(log.text().find("5001"), std::string::npos) << log.text();
        EXPECT_EQ(Stored("5001"), "0");
        EXPECT_EQ(Confirmed(), std::vector<std::string>{"5002"});
        break;
    }

    // The next cycle, the service sound again: a passed-over ficha imports now, a failed one is
    // passed over for the rest of the run.
    const std::string before = log.text();
    cycle->RunOnce();
    if (c.outcome == Outcome::PassedOver) {
        EXPECT_EQ(Confirmed(), (std::vector<std::string>{"5002", "5001"}));
        EXPECT_EQ(Stored("5001"), "1");
        EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM LCRENAVAM_VALOR"), "4");
    } else if (c.outcome == Outcome::AnswerLost) {
        EXPECT_EQ(log.text(), before);
        EXPECT_EQ(Confirmed(), (std::vector<std::string>{"5001", "5002"}));
    } else {
        EXPECT_EQ(log.text(), before);
        EXPECT_EQ(Confirmed(), std::vector<std::string>{"5002"});
    }
    EXPECT_EQ(Stored("5002"), "1");
}

const FichaFaultCase kFichaFaultCases[] = {
    {"FetchStatus500", "fault=status:500&code=250", Outcome::Failed, "HTTP status 500"},
    {"FetchStatus404", "fault=status:404&code=250", Outcome::Failed, "HTTP status 404"},
    {"FetchRedirect", "fault=status:302&code=250", Outcome::Failed, "HTTP status 302"},
    {"FetchReset", "fault=reset&code=250", Outcome::Failed, "reset"},
    {"FetchTruncated", "fault=truncate&code=250", Outcome::Failed, "bytes remaining"},
    {"FetchPastTimeOut", "fault=slow:6000&code=250", Outcome::Failed, "imed out"},
    {"ConfirmationStatus500", "fault=status:500&code=300", Outcome::FailedButStored, "HTTP status 500"},
    {"ConfirmationStatus404", "fault=status:404&code=300", Outcome::FailedButStored, "HTTP status 404"},
    {"ConfirmationReset", "fault=reset&code=300", Outcome::FailedButStored, "reset"},
    {"ConfirmationPastTimeOut", "fault=slow:6000&code=300", Outcome::AnswerLost, "imed out"},
    {"FetchGarbage", "fault=garbage&code=250", Outcome::PassedOver, ""},
    {"FetchWrongSsp", "fault=wrong-echo:ssp&code=250", Outcome::PassedOver, ""},
    {"FetchWrongCpf", "fault=wrong-echo:cpf&code=250", Outcome::PassedOver, ""},
    {"FetchWrongCode", "fault=wrong-echo:tr&code=250", Outcome::PassedOver, ""},
    {"FetchResult002", "fault=result:002&code=250", Outcome::PassedOver, ""},
};

INSTANTIATE_TEST_SUITE_P(ServiceFaults, FichaFaults, ::testing::ValuesIn(kFichaFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A ficha answer with half its record keys gone: the pendency index is among them, so the ficha
// fails there with the key named. What it posted before stays pending and is committed with the
// next ficha's first commit point (nothing is rolled back); it is not confirmed.
TEST_F(ServiceFaults, FichaAnswerMissingHalfItsKeys)
{
    Fault("fault=drop-keys&code=250");
    cycle->RunOnce();
    EXPECT_EQ(cycle->errorList(), std::vector<std::string>{"5001"});
    EXPECT_NE(host.diagnostics.find("ficha 5001 failed: LPINDICE"), std::string::npos) << host.diagnostics;
    EXPECT_NE(log.text().find(Failure("5001")), std::string::npos) << log.text();
    EXPECT_EQ(Confirmed(), std::vector<std::string>{"5002"});
    EXPECT_EQ(Stored("5002"), "1");
    EXPECT_EQ(Stored("5001"), "1");
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM LCRENAVAM_PENDENCIA"), "1");
    EXPECT_TRUE(host.errors.empty()) << ::testing::PrintToString(host.errors);
    EXPECT_EQ(host.cyclesEnded, 1);
}

// A 50 MB answer, with [service] max_answer_bytes raised above it: padding after the keys does
// not hide them.
TEST_F(ServiceFaults, HugeAnswersAreReadWhole)
{
    // 50 MB take their time on a busy machine.
    constexpr long kHugeTimeoutMs = 120000;
    constexpr long long kRaisedBound = 64LL * 1024 * 1024;
    cycle.reset();
    transport = std::make_unique<HttpTransport>(startup.config.endpoint,
                                                HttpTimeouts{kConnectTimeoutMs, kHugeTimeoutMs}, kRaisedBound);
    cycle = std::make_unique<PollCycle>(desk, *transport, log, startup.config, startup.company, host);
    Fault("fault=huge:50&code=200");
    Fault("fault=huge:50&code=250");
    cycle->RunOnce();
    EXPECT_EQ(Confirmed(), (std::vector<std::string>{"5001", "5002"}));
    EXPECT_TRUE(cycle->errorList().empty()) << host.diagnostics;
    EXPECT_TRUE(host.errors.empty());
    EXPECT_FALSE(fs::exists(startup.config.responseFile));
}

struct PollFaultCase
{
    const char* name;
    const char* fault;
    bool connectivityCheck; // the poll request itself failed
    bool reported;          // an error escaped the cycle and was reported
};

void PrintTo(const PollFaultCase& c, std::ostream* os)
{
    *os << c.fault;
}

class PollFaults : public ServiceFaults, public ::testing::WithParamInterface<PollFaultCase>
{
};

// Nothing is fetched; the cycle still closes and re-arms the timer, and the next cycle imports.
TEST_P(PollFaults, NothingFetchedAndTheNextCycleImports)
{
    const PollFaultCase& c = GetParam();
    Fault(c.fault);
    cycle->RunOnce();
    EXPECT_EQ(sim->codes(), std::vector<std::string>{"200"});
    EXPECT_EQ(host.connectivityChecks, c.connectivityCheck ? 1 : 0);
    EXPECT_EQ(host.errors.size(), c.reported ? 1u : 0u) << ::testing::PrintToString(host.errors);
    if (c.connectivityCheck)
        EXPECT_NE(host.diagnostics.find("poll request failed"), std::string::npos) << host.diagnostics;
    EXPECT_TRUE(log.empty()) << log.text();
    EXPECT_EQ(host.cyclesEnded, 1);
    EXPECT_EQ(database->count("LCRENAVAM"), 0);
    EXPECT_FALSE(fs::exists(startup.config.responseFile));

    cycle->RunOnce();
    EXPECT_EQ(Confirmed(), (std::vector<std::string>{"5001", "5002"}));
    EXPECT_EQ(host.cyclesEnded, 2);
}

const PollFaultCase kPollFaultCases[] = {
    {"Status500", "fault=status:500&code=200", true, false},
    {"Status404", "fault=status:404&code=200", true, false},
    {"Reset", "fault=reset&code=200", true, false},
    {"Truncated", "fault=truncate&code=200", true, false},
    {"PastTimeOut", "fault=slow:6000&code=200", true, false},
    {"Garbage", "fault=garbage&code=200", false, false},
    {"WrongSsp", "fault=wrong-echo:ssp&code=200", false, false},
    {"WrongCode", "fault=wrong-echo:tr&code=200", false, false},
    {"Result002", "fault=result:002&code=200", false, false},
    {"CountNotANumber", "fault=count:abc", false, true},
    {"CountNegative", "fault=count:-2", false, false},
};

INSTANTIATE_TEST_SUITE_P(ServiceFaults, PollFaults, ::testing::ValuesIn(kPollFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
