// The real agent binary, headless, with its own install root, against the simulated service and
// an embedded desk database, through several cycles; then an orderly exit on SIGTERM.

#include "support/AgentProcess.h"

#include "config/BuildInfo.h"
#include "support/AnswerBuilder.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

// Three fichas go in and only two can be confirmed. The test reads the outcome from four sides:
// the order of transactions the service saw, the rows in the desk tables, the day file and
// standard error.
TEST(AgentProcess, ImportsOverSeveralCyclesAndCommitsOnSigterm)
{
    AgentRoot root;
    // The company code is seeded unpadded; on the wire it has five digits, so "123" goes out as
    // "00123".
    SeedCompany(root.database(), "123", "12.345.678/0001-99");
    TempDir fichas;
    WriteFileBytes(fichas / "4711.ficha", SimpleFicha("CHASSIE2E01", "111", "ABC1D23"));
    WriteFileBytes(fichas / "4712.ficha", SimpleFicha("CHASSIE2E02", "222", "DEF4G56"));
    // Fails in the pendency step after its process record and value were posted: those rows are
    // pending in the open transaction until exit commits them.
    WriteFileBytes(fichas / "4713.ficha",
                   SimpleFicha("CHASSIE2E03", "333", "GHI7J89", {{"QUANTIDADE", "1"}, {"LPINDICE1", "X"}}));
    SimService::Options options;
    options.fichasDir = fichas.path();
    SimService sim(options);
    root.writeIni(sim.host(), 300);

    // Declared after the root and the service, so it is destroyed before them even when an ASSERT
    // leaves the test early.
    AgentProcess agent(root.path());
    // The third 200 can only follow the whole first cycle and the second poll, so the seven
    // transactions compared below have been recorded by then.
    ASSERT_TRUE(agent.waitFor([&] { return std::ranges::count(sim.codes(), std::string("200")) >= 3; }, 60s))
        << agent.stderrText();
    ASSERT_TRUE(agent.running()) << agent.stderrText();
    // The exit must come before the table counts: the rows of 4713 sit in an open transaction
    // until it commits them.
    EXPECT_EQ(agent.terminate(20s), 0) << agent.stderrText();

    const auto codes = sim.codes();
    // Must be an ASSERT, because begin() + 7 on a shorter list would run past its end.
    ASSERT_GE(codes.size(), 7u);
    // One poll (200), then a fetch (250) and a confirmation (300) each for 4711 and 4712, then the
    // fetch of 4713 with no confirmation after it, and the next poll. The failed ficha is not
    // fetched again before that poll.
    EXPECT_EQ(std::vector<std::string>(codes.begin(), codes.begin() + 7),
              (std::vector<std::string>{"200", "250", "300", "250", "300", "250", "200"}));
    EXPECT_EQ(sim.fichas("300"), (std::vector<std::string>{"4711", "4712"}));

    // The process record and the value of 4713 count here, as the exit committed them. Its access
    // row is missing, hence 3, 3 and 2: the failure came before that step.
    EXPECT_EQ(root.database().count("LCRENAVAM"), 3);
    EXPECT_EQ(root.database().scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 4713"), "1");
    EXPECT_EQ(root.database().count("LCRENAVAM_VALOR"), 3);
    EXPECT_EQ(root.database().count("LCRENAVAM_ACESSO"), 2);

    const fs::path dayFile = root.path() / "envio_ag_desp" / DayFileName(Now());
    ASSERT_TRUE(fs::exists(dayFile));
    const std::string day = ReadFileBytes(dayFile);
    EXPECT_NE(day.find("Ficha nro.: 4711  PLACA: ABC1D23\r\n"), std::string::npos) << day;
    EXPECT_NE(day.find("Ficha nro.: 4712  PLACA: DEF4G56\r\n"), std::string::npos) << day;
    // The day file holds single-byte Latin text with CRLF line ends: \xE7 and \xE3 are one byte
    // each, where standard error carries UTF-8.
    EXPECT_NE(day.find("Transa\xE7\xE3o Cancelada. Ficha nro.: 4713\r\n"), std::string::npos) << day;
    EXPECT_NE(agent.stderrText().find("4713"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.path() / "TEMP" / "vantrel.tmp"));
}

TEST(AgentProcess, SecondStartHandsOverToTheRunningAgent)
{
    AgentRoot root;
    SeedCompany(root.database());
    SimService sim(SimService::Options{});
    // With a minute between polls the first agent stays mostly idle while the second one starts.
    root.writeIni(sim.host(), 60000);

    AgentProcess first(root.path());
    // The socket is how a second start finds the first. Starting the second before it exists would
    // leave open which of the two becomes the running agent.
    ASSERT_TRUE(first.waitFor([&] { return fs::exists(root.path() / "TEMP" / "vantrel.sock"); }, 30s));
    AgentProcess second(root.path());
    // Handing over counts as success, so the status is 0, unlike the 1 of a start that fails.
    EXPECT_EQ(second.wait(20s), 0);
    EXPECT_NE(second.stderrText().find("already runs"), std::string::npos) << second.stderrText();
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.terminate(20s), 0) << first.stderrText();
}

TEST(AgentProcess, MissingCompanyEndsWithItsMessage)
{
    // No SeedCompany here: the empty company table is the condition under test.
    AgentRoot root;
    root.writeIni("127.0.0.1:9", 60000);
    AgentProcess agent(root.path());
    EXPECT_EQ(agent.wait(30s), 1);
    EXPECT_NE(agent.stderrText().find("Empresa n\xC3\xA3o cadastrada no sistema Despachante"), std::string::npos)
        << agent.stderrText();
}

// The database out of reach at start (the server machine still booting, say): start-up is
// reported, tried again at every tick, and once the database is there the agent imports.
TEST(AgentProcess, DatabaseOutOfReachAtStartIsFoundAtALaterTick)
{
    AgentRoot root;
    SeedCompany(root.database(), "123", "12.345.678/0001-99");
    TempDir fichas;
    WriteFileBytes(fichas / "4811.ficha", SimpleFicha("CHASSIE2E11", "111", "ABC1D11"));
    SimService::Options options;
    options.fichasDir = fichas.path();
    SimService sim(options);
    root.writeIni(sim.host(), 300);
    const fs::path database = root.path() / "DB_DESPACHANTE.GDB";
    const fs::path away = root.path() / "away.GDB";
    // Renamed only after seeding and before the agent starts, so the first attempt fails and the
    // file that returns later already holds the company.
    fs::rename(database, away);

    AgentProcess agent(root.path());
    const auto reports = [&] { return Occurrences(agent.stderrText(), "DB_DESPACHANTE.GDB"); };
    // Several mentions of the file name on standard error show that start-up is being retried, not
    // reported once and given up.
    ASSERT_TRUE(agent.waitFor([&] { return reports() >= 3; }, 30s)) << agent.stderrText();
    EXPECT_TRUE(sim.codes().empty()) << "no poll without the company's identity";

    fs::rename(away, database);
    ASSERT_TRUE(agent.waitFor([&] { return sim.fichas("300") == std::vector<std::string>{"4811"}; }, 30s))
        << agent.stderrText();
    EXPECT_EQ(agent.terminate(20s), 0) << agent.stderrText();
    // Exactly one record: the failed start-ups before it left no duplicate.
    EXPECT_EQ(root.database().count("LCRENAVAM"), 1);
    EXPECT_NE(sim.log().find("00123"), std::string::npos) << "polled with the company read at the later start-up";
}

// Starts that cannot work end at once, the reason in the error report (echoed on standard error
// under the report's caption) in the operator's language, never as "already runs".
TEST(AgentProcess, StartsThatCannotWorkSayWhy)
{
    struct Case
    {
        const char* what;
        // Runs on a root whose database is already seeded, before the agent starts, and brings in
        // the one fault of the case.
        std::function<void(AgentRoot&)> prepare;
        const char* shown; // how the report's text begins; "@" stands for the install root
    };
    // The settings name the file relative to the Config folder, so db.pass resolves to
    // @/Config/db.pass. The mode is set by chmod so that the umask has no say in it.
    const auto withPasswordFile = [](AgentRoot& root, mode_t mode) {
        root.writeIni("127.0.0.1:9", 60000, "[database]\npassword_file=db.pass\n");
        WriteFileBytes(root.path() / "Config" / "db.pass", "segredo\n");
        ::chmod((root.path() / "Config" / "db.pass").c_str(), mode);
    };
    const Case cases[] = {
        {"no service host", [](AgentRoot& root) { root.writeIni("", 60000); },
         "@/Config/vantrel.ini: o endereço do serviço ([service] host) não está definido"},
        {"no settings file", [](AgentRoot&) {}, "O arquivo de configuração @/Config/vantrel.ini não existe"},
        {"TEMP is not a folder",
         [](AgentRoot& root) {
             root.writeIni("127.0.0.1:9", 60000);
             // The folder has to go first, since a regular file cannot be written under the name
             // of an existing folder.
             fs::remove_all(root.path() / "TEMP");
             WriteFileBytes(root.path() / "TEMP", "");
         },
         "Não foi possível abrir a pasta @/TEMP para bloqueá-la: "},
        {"settings others can change",
         [](AgentRoot& root) {
             root.writeIni("127.0.0.1:9", 60000);
             ::chmod((root.path() / "Config" / "vantrel.ini").c_str(), 0666);
         },
         "O arquivo de configuração @/Config/vantrel.ini pode ser alterado por outros usuários e foi recusado ("},
        {"a settings folder others can change",
         [](AgentRoot& root) {
             // The sticky bit, as on /tmp, does not make a folder writable by everyone acceptable.
             root.writeIni("127.0.0.1:9", 60000);
             ::chmod((root.path() / "Config").c_str(), 01777);
         },
         "@/Config: a pasta de configuração pode ser alterada por outros usuários e foi recusada ("},
        {"settings through a symbolic link",
         [](AgentRoot& root) {
             // The target holds a usable host, so the link itself is the only reason left to
             // refuse.
             WriteFileBytes(root.path() / "elsewhere.ini", "[service]\nhost=127.0.0.1:9\n");
             fs::create_symlink(root.path() / "elsewhere.ini", root.path() / "Config" / "vantrel.ini");
         },
         "O arquivo de configuração @/Config/vantrel.ini é um link simbólico e foi recusado (indique o próprio "
         "arquivo)"},
        {"settings that are a folder",
         [](AgentRoot& root) { fs::create_directory(root.path() / "Config" / "vantrel.ini"); },
         "O arquivo de configuração @/Config/vantrel.ini não é um arquivo comum e foi recusado"},
        {"a poll interval of no milliseconds", [](AgentRoot& root) { root.writeIni("127.0.0.1:9", 0); },
         "@/Config/vantrel.ini: [poll] interval_ms deve ser um número inteiro positivo, não \"0\""},
        {"a password file others can read", [&](AgentRoot& root) { withPasswordFile(root, 0644); },
         "O arquivo de senha @/Config/db.pass pode ser lido ou alterado pelo grupo ou pelos outros usuários e foi "
         "recusado (proteja-o com chmod 600)"},
        {"a password file that is a FIFO",
         [&](AgentRoot& root) {
             // Mode 0600 rules out the permission refusal. The file is then removed because mkfifo
             // fails on an existing name. Opening a FIFO that has no writer can block, so an agent
             // that tried to read it would run into the wait limit below.
             withPasswordFile(root, 0600);
             fs::remove(root.path() / "Config" / "db.pass");
             ::mkfifo((root.path() / "Config" / "db.pass").c_str(), 0600);
         },
         "O arquivo de senha @/Config/db.pass não é um arquivo comum e foi recusado"},
        {"a password file that is not there",
         [&](AgentRoot& root) {
             // Written and then removed, so that the settings still name a password file.
             withPasswordFile(root, 0600);
             fs::remove(root.path() / "Config" / "db.pass");
         },
         "O arquivo de senha @/Config/db.pass não pode ser lido: "},
    };
    for (const auto& c : cases) {
        AgentRoot root;
        // Seeded for every case, so a missing company cannot be what ends the start with status 1.
        SeedCompany(root.database());
        c.prepare(root);
        AgentProcess agent(root.path());
        EXPECT_EQ(agent.wait(30s), 1) << c.what;
        std::string shown = std::string(kApplicationTitle) + ": " + c.shown;
        // Puts the real root in place of each "@": with the root /tmp/r, "@/TEMP" becomes
        // "/tmp/r/TEMP".
        for (std::size_t at = shown.find('@'); at != std::string::npos; at = shown.find('@', at + 1))
            shown.replace(at, 1, root.path().string());
        // A substring match, because some expected texts stop at "(" or ": ", where a detail
        // follows that the test leaves open.
        EXPECT_NE(agent.stderrText().find(shown), std::string::npos) << c.what << ": " << agent.stderrText();
        EXPECT_EQ(agent.stderrText().find("already runs"), std::string::npos) << c.what;
        // The content of the password file must not show up in any error report, whatever the
        // reason for the refusal.
        EXPECT_EQ(agent.stderrText().find("segredo"), std::string::npos) << c.what;
        ::chmod((root.path() / "Config").c_str(), 0755);
    }
}

} // namespace
