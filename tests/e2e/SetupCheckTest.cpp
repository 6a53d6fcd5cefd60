// vantrel --check, the real binary, against the simulated service and a desk database of its own:
// one line per step, exit status 0 only when all pass, nothing fetched, imported, confirmed or
// written under the root, the password never shown, and a running agent's database left to it.

#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

// Rig::check hands this to every run as ISC_PASSWORD, and the first test then searches the whole
// output for it. The search matches this exact text, so both places must go on using the one
// constant.
const std::string kSecret = "Ch3ck-S3cret-Passw0rd";

// Every entry under the root, folders included, but the database file the check opens.
std::vector<std::string> EntriesUnder(const fs::path& root)
{
    // Only names are collected, as paths relative to the root. Comparing two listings therefore
    // shows entries added, removed or renamed, not a change inside a file.
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(fs::relative(entry.path(), root).string());
    // Directory iteration has no specified order, so without the sort two listings of the same
    // tree could compare unequal.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// One root, one folder of fichas and one simulated service per object, so nothing a case breaks
// reaches the next. Members are destroyed in reverse order: the service goes first, before the
// folder it serves and the root.
struct Rig
{
    AgentRoot root;
    TempDir fichas;
    std::unique_ptr<SimService> sim;
    explicit Rig(bool seedCompany = true)
    {
        // Left out for the case without a company row, where the check has no registration to poll
        // with. The 123 seeded here is reported as 00123, padded to five digits.
        if (seedCompany)
            SeedCompany(root.database(), "123", "12.345.678/0001-99");
        // These two fichas are what other tests count: "2 ficha(s) waiting" in the check's output,
        // two confirmations from a running agent, and three rows once a third ficha is added.
        WriteFileBytes(fichas / "5201.ficha", SimpleFicha("CHASSICK01", "111", "CHK0001"));
        WriteFileBytes(fichas / "5202.ficha", SimpleFicha("CHASSICK02", "222", "CHK0002"));
        SimService::Options options;
        options.fichasDir = fichas.path();
        sim = std::make_unique<SimService>(options);
        // Must follow the creation of the service, whose host goes into the settings.
        root.writeIni(sim->host(), 300);
    }
    // vantrel --check to its end: exit status and output.
    std::pair<int, std::string> check()
    {
        AgentProcess run(root.path(), {"ISC_PASSWORD=" + kSecret}, {"--check"});
        // The output is read only after the wait, so that it holds the closing line as well. The
        // check reports on standard error.
        const int status = run.wait(60s);
        return {status, run.stderrText()};
    }
};

TEST(SetupCheck, ReportsEachStepAndPassesOnlyWhenAllDo)
{
    struct Case
    {
        // More than a label for the trace: the loop compares it with "the service down" to leave
        // out the request check, so that text must change in both places.
        const char* what;
        bool seedCompany;
        // Runs on a finished Rig, before the listing of the root is taken, so files it adds,
        // removes or renames are not blamed on the check.
        std::function<void(Rig&)> prepare;
        int status;
        std::vector<std::string> lines; // each must start a line of the output; "@" stands for the root
        bool polled;                    // the service got one poll and nothing else; else no request at all
    };
    const Case cases[] = {
        {"all good",
         true,
         [](Rig&) {},
         0,
         {"settings: ok: service host 127.0.0.1:", "configuration files: ok: database ", "agent: ok: no agent runs",
          "database: ok: ", "company: ok: SSP registration 00123, CPF/CNPJ 12.345.678/0001-99",
          "service: ok: http://127.0.0.1:", "All steps passed."},
         true},
        {"the service down",
         true,
         [](Rig& rig) { rig.sim->stop(); },
         1,
         {"database: ok: ", "company: ok: SSP registration 00123",
          "service: failed: http://127.0.0.1:", "Not every step passed."},
         false},
        {"a wrong SSP echo",
         true,
         [](Rig& rig) { rig.sim->control("fault=wrong-echo:ssp&code=200"); },
         1,
         {"company: ok: ", "service: failed: "},
         true},
        {"no company row",
         false,
         [](Rig&) {},
         1,
         {"database: ok: ", "company: failed: CDEMPRESA has no row",
          "service: not checked: the poll needs the company's SSP registration"},
         false},
        {"no service host",
         true,
         [](Rig& rig) { rig.root.writeIni("", 300); },
         1,
         // The start-up window's words, accents and all.
         {"settings: failed: @/Config/vantrel.ini: o endereço do serviço ([service] host) não está definido",
          "configuration files: ok: database ", "company: ok: ", "service: not checked: no service host"},
         false},
        // A carriage return in a setting cannot make a line say "ok" on a terminal, and a host the
        // agent would refuse is neither posted to nor shown as an endpoint.
        {"a host with a carriage return",
         true,
         [](Rig& rig) {
             // The host value runs up to the first line feed, so it holds the real host, the
             // carriage return and "service: ok: FAKE". The [poll] section after it stays intact.
             WriteFileBytes(rig.root.path() / "Config" / "vantrel.ini",
                            "[service]\nhost=" + rig.sim->host() + "\rservice: ok: FAKE\n[poll]\ninterval_ms=300\n");
         },
         1,
         {"settings: failed: @/Config/vantrel.ini: o endereço do serviço ([service] host) foi recusado: contém "
          "espaços ou caracteres de controle",
          "configuration files: ok: database ", "service: not checked: the service host is refused"},
         false},
        {"a host with a fragment",
         true,
         [](Rig& rig) { rig.root.writeIni(rig.sim->host() + "#frag", 300); },
         1,
         {"settings: failed: @/Config/vantrel.ini: o endereço do serviço ([service] host) foi recusado: contém \"#\"",
          "service: not checked: the service host is refused"},
         false},
        {"settings that cannot be read",
         true,
         [](Rig& rig) {
             // The add option keeps the existing bits, so the owner can still read the file. It is
             // the group's write permission alone that makes the check refuse the settings.
             fs::permissions(rig.root.path() / "Config" / "vantrel.ini", fs::perms::group_write, fs::perm_options::add);
         },
         1,
         {"settings: failed: ", "configuration files: not checked: the settings cannot be read",
          "agent: ok: no agent runs", "database: not checked: the settings cannot be read",
          "company: not checked: ", "service: not checked: ", "Not every step passed."},
         false},
        {"a Config others can write, with the sticky bit",
         true,
         [](Rig& rig) {
             // The sticky bit limits who may remove or rename entries, but not who may create
             // them, so the folder is expected to be refused all the same.
             fs::permissions(rig.root.path() / "Config", fs::perms::group_write | fs::perms::sticky_bit,
                             fs::perm_options::add);
         },
         1,
         {"settings: failed: @/Config: a pasta de configuração pode ser alterada por outros usuários e foi "
          "recusada",
          "configuration files: not checked: the settings cannot be read",
          "database: not checked: the settings cannot be read", "Not every step passed."},
         false},
        {"another user's IP.CFG in a sticky Config without settings",
         true,
         [](Rig& rig) {
             // With the settings file gone, the refusal is expected from the next step,
             // configuration files, rather than from the settings.
             fs::remove(rig.root.path() / "Config" / "vantrel.ini");
             WriteFileBytes(rig.root.path() / "Config" / "IP.CFG", "127.0.0.1/1\n");
             fs::permissions(rig.root.path() / "Config", fs::perms::others_all | fs::perms::sticky_bit,
                             fs::perm_options::add);
         },
         1,
         {"configuration files: failed: @/Config: a pasta de configuração pode ser alterada por outros usuários",
          "database: not checked: the configuration files cannot be read", "Not every step passed."},
         false},
        {"the database missing",
         true,
         [](Rig& rig) { fs::rename(rig.root.path() / "DB_DESPACHANTE.GDB", rig.root.path() / "away.GDB"); },
         1,
         {"database: failed: ", "company: not checked: ", "service: not checked: "},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.seedCompany);
        c.prepare(rig);
        const auto before = EntriesUnder(rig.root.path());
        const auto [status, out] = rig.check();
        EXPECT_EQ(status, c.status) << out;
        // Taken by value because the "@" is replaced in it. Only the first one is replaced, which
        // is enough while each expected line has at most one.
        for (auto line : c.lines) {
            if (const auto at = line.find('@'); at != std::string::npos)
                line.replace(at, 1, rig.root.path().string());
            // The first line of the output has no line break before it, hence the two conditions.
            // A match in the middle of a line does not count.
            EXPECT_TRUE(out.starts_with(line) || out.find("\n" + line) != std::string::npos)
                << "no line starting \"" << line << "\" in:\n"
                << out;
        }
        EXPECT_EQ(out.find(kSecret), std::string::npos) << "the password is shown";
        EXPECT_EQ(out.find('\r'), std::string::npos) << "a carriage return reached the terminal";
        // This is what an endpoint built from an empty host would look like, as in the case with
        // no service host.
        EXPECT_EQ(out.find("http:///"), std::string::npos) << "an endpoint without a host";
        EXPECT_EQ(out.find("?-"), std::string::npos) << "an engine message's line breaks shown as '?'";
        EXPECT_EQ(EntriesUnder(rig.root.path()), before) << "the check wrote under the root";
        // The list is compared whole, so a second poll or a fetch (code 250) would fail it too.
        // With the service stopped, its requests are not looked at.
        if (c.polled)
            EXPECT_EQ(rig.sim->codes(), std::vector<std::string>{"200"}) << "one poll, nothing fetched or confirmed";
        else if (std::string(c.what) != "the service down")
            EXPECT_TRUE(rig.sim->codes().empty());
    }
}

TEST(SetupCheck, AllGoodSaysWhatItFound)
{
    Rig rig;
    const auto [status, out] = rig.check();
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find((rig.root.path() / "DB_DESPACHANTE.GDB").string() + " opened (Firebird 3."), std::string::npos)
        << out;
    EXPECT_NE(out.find("CODIGO_RETORNO 000; 2 ficha(s) waiting"), std::string::npos) << out;
    EXPECT_NE(out.find("a password is set"), std::string::npos) << out;
    // The poll only counts what waits: two fichas are on offer, yet no row may appear.
    EXPECT_EQ(rig.root.database().count("LCRENAVAM"), 0);
}

TEST(SetupCheck, WrongEchoNamesWhatCameBack)
{
    Rig rig;
    rig.sim->control("fault=wrong-echo:ssp&code=200");
    const auto [status, out] = rig.check();
    EXPECT_EQ(status, 1) << out;
    // 123 and 00123 are the same number, but the check compares the echo as text and must show
    // both forms.
    EXPECT_NE(out.find("SSP 123, not 00123"), std::string::npos) << out;
}

// While an agent runs on the root, the check says so and leaves its database alone (the embedded
// engine holds the file for the agent's process); the agent goes on importing.
TEST(SetupCheck, LeavesARunningAgentItsDatabase)
{
    Rig rig;
    rig.root.writeIni(rig.sim->host(), 300);
    AgentProcess agent(rig.root.path());
    // Both confirmations show that the agent has been through its database before the check
    // starts, so the check meets an agent at work, not one still starting.
    ASSERT_TRUE(agent.waitFor([&] { return rig.sim->fichas("300").size() == 2; }, 60s)) << agent.stderrText();

    const auto [status, out] = rig.check();
    // Nothing is broken here, but a step that was not checked counts as not passed, hence 1.
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("\nagent: ok: an agent runs on this root"), std::string::npos) << out;
    EXPECT_NE(out.find("\ndatabase: not checked: "), std::string::npos) << out;
    EXPECT_NE(out.find("held by the running agent"), std::string::npos) << out;

    // Offered only after the check has ended: its confirmation shows that the agent still polls
    // and can still use its database.
    WriteFileBytes(rig.fichas / "5203.ficha", SimpleFicha("CHASSICK03", "333", "CHK0003"));
    EXPECT_TRUE(agent.waitFor([&] { return rig.sim->fichas("300").size() == 3; }, 30s)) << agent.stderrText();
    // The agent must be gone before the count below, since its engine holds the database file
    // while it runs.
    EXPECT_EQ(agent.terminate(20s), 0) << agent.stderrText();
    EXPECT_EQ(rig.root.database().count("LCRENAVAM"), 3);
}

} // namespace
