// The agent's wiring in one process, headless (the offscreen platform): what the poll cycle reports
// reaches the windows, and nothing waits on a notice nobody can see.

#include "gui/Agent.h"

#include "gui/ArrivalNotice.h"
#include "gui/MainWindow.h"
#include "gui/MessageBox.h"
#include "support/AgentProcess.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QListWidget>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

using namespace vantrel;
using namespace vantrel::test;

namespace
{

TEST(AgentHeadless, ArrivalRollsNoNoticeAndTheCompanyLineIsShown)
{
    AgentRoot root;
    SeedCompany(root.database(), "123", "12.345.678/0001-99");
    root.writeIni("127.0.0.1:9", 60000);
    Settings settings = LoadSettings(root.path());
    Agent agent(settings);
    ASSERT_FALSE(agent.Start().has_value());

    // A backlog of fichas would otherwise wait a second each for the roll of a notice with nothing
    // to draw on.
    agent.FichaArrived();
    EXPECT_FALSE(agent.arrivalNotice().isVisible());
    EXPECT_FALSE(agent.arrivalNotice().lifeTimerActive());

    agent.CompanyIdentified(agent.startup().company);
    agent.FichaFailed("4713");
    // Nobody can see the window on the offscreen platform: it is not laid out until something shows
    // it, and then it shows what came before. (The agent itself, without a display, has no window
    // at all; here the tests' application has one.)
    EXPECT_FALSE(agent.window().controlsBuilt());
    agent.window().showFromTray();
    ASSERT_TRUE(agent.window().controlsBuilt());
    EXPECT_EQ(agent.window().companyLabel->text(),
              QStringLiteral("Empresa: SSP = 00123  CPF/CNPJ = 12.345.678/0001-99"));
    ASSERT_EQ(agent.window().errorList->count(), 1);
    EXPECT_EQ(agent.window().errorList->item(0)->text(), QStringLiteral("4713"));
}

// What stops start-up part way is shown in the error report, in the operator's language, and the
// agent goes on (it tries its start-up again at each poll interval).
TEST(AgentHeadless, StartUpFailuresAreReportedInTheOperatorsLanguage)
{
    struct Case
    {
        const char* what;
        std::function<void(const fs::path& root)> prepare; // once the settings are read
        const char* shown; // how the report's text begins; "@" stands for the install root
    };
    const Case cases[] = {
        {"a Config others can change", [](const fs::path& root) { ::chmod((root / "Config").c_str(), 01777); },
         "@/Config: a pasta de configuração pode ser alterada por outros usuários e foi recusada (ela deve "
         "pertencer ao root ou a este usuário"},
        {"an IP.CFG others can change",
         [](const fs::path& root) {
             WriteFileBytes(root / "Config" / "IP.CFG", "servidor-alheio\n");
             ::chmod((root / "Config" / "IP.CFG").c_str(), 0666);
         },
         "O arquivo @/Config/IP.CFG pode ser alterado por outros usuários e foi recusado (ele deve pertencer ao "
         "root ou a este usuário"},
        {"a local_BD.CFG through a symbolic link",
         [](const fs::path& root) {
             WriteFileBytes(root / "pasta.cfg", "/srv/alheia\n");
             fs::create_symlink(root / "pasta.cfg", root / "Config" / "local_BD.CFG");
         },
         "O arquivo @/Config/local_BD.CFG é um link simbólico e foi recusado (indique o próprio arquivo)"},
        {"a file where the day files go",
         [](const fs::path& root) {
             fs::remove_all(root / "envio_ag_desp");
             WriteFileBytes(root / "envio_ag_desp", "");
         },
         "Não foi possível criar a pasta @/envio_ag_desp: "},
        {"a file where TEMP goes",
         [](const fs::path& root) {
             fs::remove_all(root / "TEMP");
             WriteFileBytes(root / "TEMP", "");
         },
         "Não foi possível criar a pasta @/TEMP: "},
    };
    MessageBox::clearNextAnswers();
    for (const auto& c : cases) {
        AgentRoot root;
        SeedCompany(root.database());
        root.writeIni("127.0.0.1:9", 60000);
        const Settings settings = LoadSettings(root.path());
        c.prepare(root.path());
        const int shownBefore = MessageBox::shownCount();
        {
            Agent agent(settings);
            EXPECT_FALSE(agent.Start().has_value()) << c.what;
        }
        ::chmod((root.path() / "Config").c_str(), 0755);
        EXPECT_EQ(MessageBox::shownCount(), shownBefore + 1) << c.what;
        const MessageBox::Record report = MessageBox::lastShown();
        EXPECT_EQ(report.kind, MessageBox::Kind::Error) << c.what;
        EXPECT_EQ(report.caption, QString::fromUtf8(kApplicationTitle)) << c.what;
        const QString shown =
            QString::fromUtf8(c.shown).replace(QLatin1Char('@'), QString::fromStdString(root.path().string()));
        EXPECT_TRUE(report.text.startsWith(shown)) << c.what << ": " << report.text.toStdString();
    }
}

} // namespace
