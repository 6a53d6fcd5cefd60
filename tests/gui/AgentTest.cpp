// The agent's wiring in one process, headless (the offscreen platform): what the poll cycle reports
// reaches the windows, and nothing waits on a notice nobody can see.

#include "gui/Agent.h"

#include "gui/ArrivalNotice.h"
#include "gui/MainWindow.h"
#include "support/AgentProcess.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QListWidget>
#include <gtest/gtest.h>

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
    // Nobody can see the window headless: it is not laid out until something shows it (a second
    // start asks for it), and then it shows what came before.
    EXPECT_FALSE(agent.window().controlsBuilt());
    agent.window().showFromTray();
    ASSERT_TRUE(agent.window().controlsBuilt());
    EXPECT_EQ(agent.window().companyLabel->text(),
              QStringLiteral("Empresa: SSP = 00123  CPF/CNPJ = 12.345.678/0001-99"));
    ASSERT_EQ(agent.window().errorList->count(), 1);
    EXPECT_EQ(agent.window().errorList->item(0)->text(), QStringLiteral("4713"));
}

} // namespace
