/*
 * Runs startup against temporary install folders and checks how it ends: company read and datasets
 * open, a stop for a company row that is absent or has no SSP, or an error text. Most tests build
 * an Install, shape its CDEMPRESA table, then hand its settings to RunStartup with a fresh
 * DeskDatabase and ActivityLog. The outcome is read from the StartupResult, and side effects from
 * the desk, the log and the folder. RetryStartup is tried on the same desk after a failed first
 * run.
 */
#include "import/Startup.h"

#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vantrel;
using vantrel::test::TempDir;
using vantrel::test::TestDatabase;
using vantrel::test::WriteFileBytes;

namespace
{

// An install root whose Config/local_BD.CFG points at a fresh desk database.
struct Install
{
    // Must stay declared before the database: members are built in this order, and the database
    // path is taken from root. Destruction runs in reverse, so the database goes before its
    // folder.
    TempDir root;
    TestDatabase database;
    Settings settings;

    Install() : database(root / "DB_DESPACHANTE.GDB")
    {
        settings.root = root.path();
        settings.serviceHost = "127.0.0.1:1";
    }
};

TEST(Startup, ReadsTheCompanyAndOpensTheDatasets)
{
    Install install;
    // The spaces are deliberate: the SSP ' 42 ' must come out trimmed and padded to five digits as
    // 00042, while the CPF/CNPJ keeps its leading space.
    install.database.exec("INSERT INTO CDEMPRESA (EMCPF_CNPJ, EMREGISTROSSP) VALUES (' 12345678/0001-99', ' 42 ')");
    // A second company shows that the first row is the one used; taking this one would give
    // another CPF/CNPJ and an SSP built from 7.
    install.database.exec("INSERT INTO CDEMPRESA (EMCPF_CNPJ, EMREGISTROSSP) VALUES ('second', '7')");

    db::DeskDatabase desk;
    ActivityLog log;
    const StartupResult result = RunStartup(install.settings, desk, log);

    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.stop, StartupResult::Stop::None);
    EXPECT_EQ(result.company.ssp, "00042");
    EXPECT_EQ(result.company.cpfCnpj, " 12345678/0001-99"); // exactly as stored
    EXPECT_TRUE(result.datasetsOpen);
    EXPECT_TRUE(desk.processRecords.isOpen());
    EXPECT_TRUE(desk.vehicles.isOpen());
    EXPECT_TRUE(desk.owners.isOpen());
    // The lookup dataset stays closed even after a full startup, unlike the three datasets above.
    EXPECT_FALSE(desk.lookup.isOpen());
    EXPECT_TRUE(fs::is_directory(install.root / "envio_ag_desp"));
    EXPECT_TRUE(fs::is_directory(install.root / "TEMP"));
    EXPECT_EQ(result.config.locationText, install.root.path().string() + "/");
    desk.Shutdown();
}

TEST(Startup, LoadsTodaysDayFile)
{
    Install install;
    vantrel::test::SeedCompany(install.database);
    fs::create_directories(install.root / "envio_ag_desp");
    const DateTime today = DateTime::Date(2025, 12, 14);
    // Startup looks for the file of the current day, so the clock is held on the date used for the
    // file name before RunStartup is called.
    ScopedClock clock(DateTime{2025, 12, 14, 9, 0, 0, 0});
    WriteFileBytes(install.root / "envio_ag_desp" / DayFileName(today), "linha 1\nlinha 2");

    db::DeskDatabase desk;
    ActivityLog log;
    RunStartup(install.settings, desk, log);
    // The file was written with a bare line feed; the log joins its lines with CR LF and adds no
    // line end after the last one.
    EXPECT_EQ(log.text(), "linha 1\r\nlinha 2");
    desk.Shutdown();
}

struct StopCase
{
    const char* name;
    const char* insert; // nullptr: CDEMPRESA stays empty
    StartupResult::Stop stop;
};

class StartupStops : public ::testing::TestWithParam<StopCase>
{
};

TEST_P(StartupStops, WithTheirMessage)
{
    Install install;
    // Passing a null insert would be invalid, and skipping it is what leaves the table empty for
    // NoCompany.
    if (GetParam().insert)
        install.database.exec(GetParam().insert);
    db::DeskDatabase desk;
    ActivityLog log;
    const StartupResult result = RunStartup(install.settings, desk, log);
    EXPECT_EQ(result.stop, GetParam().stop);
    // A stop is not an error: the reason travels in stop alone, and error stays empty.
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.datasetsOpen);
    EXPECT_FALSE(desk.lookup.isOpen());
    desk.Shutdown();
}

// Both SSP rows carry a CPF/CNPJ, so only the SSP can cause the stop; blanks and NULL count alike
// as missing.
const StopCase kStopCases[] = {
    {"NoCompany", nullptr, StartupResult::Stop::CompanyMissing},
    {"BlankSsp", "INSERT INTO CDEMPRESA (EMCPF_CNPJ, EMREGISTROSSP) VALUES ('1', '   ')",
     StartupResult::Stop::SspMissing},
    {"NullSsp", "INSERT INTO CDEMPRESA (EMCPF_CNPJ, EMREGISTROSSP) VALUES ('1', NULL)",
     StartupResult::Stop::SspMissing},
};

INSTANTIATE_TEST_SUITE_P(Startup, StartupStops, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, StopMessagesAreExact)
{
    // Compares the characters, not the pointers. The two sentences are parted by a lone carriage
    // return, with no line feed.
    EXPECT_STREQ(kCompanyMissingMessage,
                 "Empresa não cadastrada no sistema Despachante. Cadastre-a.\rEste programa irá fechar.");
    EXPECT_STREQ(
        kSspMissingMessage,
        "SSP não informado ao cadastrar empresa. Informe-o no sistema despachante.\rEste programa irá fechar.");
}

TEST(Startup, NonIntegerSspStopsWithTheCpfStoredAndNoDatasets)
{
    Install install;
    install.database.exec("INSERT INTO CDEMPRESA (EMCPF_CNPJ, EMREGISTROSSP) VALUES ('123', '12A')");
    db::DeskDatabase desk;
    ActivityLog log;
    const StartupResult result = RunStartup(install.settings, desk, log);
    EXPECT_NE(result.error.find("12A"), std::string::npos) << result.error;
    // The failure leaves a partly filled result: the CPF/CNPJ is there, while the SSP that would
    // not convert stays empty.
    EXPECT_EQ(result.company.cpfCnpj, "123");
    EXPECT_EQ(result.company.ssp, "");
    EXPECT_FALSE(result.datasetsOpen);
    desk.Shutdown();
}

TEST(Startup, MissingDatabaseIsReportedAndNothingIsCreated)
{
    // A bare folder instead of an Install, whose constructor would create the very database that
    // has to be absent.
    TempDir root;
    Settings settings;
    settings.root = root.path();
    db::DeskDatabase desk;
    ActivityLog log;
    const StartupResult result = RunStartup(settings, desk, log);
    EXPECT_NE(result.error.find("DB_DESPACHANTE.GDB"), std::string::npos) << result.error;
    EXPECT_FALSE(fs::exists(root / "DB_DESPACHANTE.GDB"));
    EXPECT_EQ(result.company.ssp, "");
}

// A database server that does not answer: the error report begins with the operator's words and
// the name of the database, then the engine's own message.
TEST(Startup, UnreachableDatabaseServerIsReportedInTheOperatorsLanguage)
{
    TempDir root;
    fs::create_directories(root / "Config");
    WriteFileBytes(root / "Config" / "IP.CFG", "127.0.0.1/1\n");
    Settings settings;
    settings.root = root.path();
    db::DeskDatabase desk;
    ActivityLog log;
    const StartupResult result = RunStartup(settings, desk, log);
    const std::string shown = "Não foi possível abrir o banco de dados 127.0.0.1/1:";
    // Only the beginning is compared, because the text after it comes from the database engine.
    EXPECT_EQ(result.error.substr(0, shown.size()), shown) << result.error;
    EXPECT_NE(result.error.find("127.0.0.1"), std::string::npos) << result.error;
}

// The desk's administrator mends the schema while the agent runs: the next try completes.
TEST(Startup, RetryAfterAFailureOnAnAttachedDatabaseCompletes)
{
    Install install;
    install.database.exec("DROP TABLE CDEMPRESA");
    db::DeskDatabase desk;
    ActivityLog log;
    ASSERT_NE(RunStartup(install.settings, desk, log).error, "");
    // The retry below is meant to start from a desk that is already attached, so a first run that
    // failed before connecting would prove nothing.
    ASSERT_TRUE(desk.session.connected()) << "failed after attaching";

    install.database.exec("CREATE TABLE CDEMPRESA (EMCPF_CNPJ VARCHAR(18), EMREGISTROSSP VARCHAR(10))");
    // Without a column list the values follow the order of the CREATE TABLE above: CPF/CNPJ first,
    // then the SSP.
    install.database.exec("INSERT INTO CDEMPRESA VALUES ('12.345.678/0001-99', '42')");
    const StartupResult again = RetryStartup(install.settings, desk, log);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.company.ssp, "00042");
    EXPECT_TRUE(again.datasetsOpen);
    desk.Shutdown();
}

TEST(Startup, SchemaWithoutCompanyTableIsAClearError)
{
    Install install;
    install.database.exec("DROP TABLE CDEMPRESA");
    db::DeskDatabase desk;
    ActivityLog log;
    const StartupResult result = RunStartup(install.settings, desk, log);
    // The missing table has to be named in the error, so that whoever reads it knows what to mend.
    EXPECT_NE(result.error.find("CDEMPRESA"), std::string::npos) << result.error;
    desk.Shutdown();
}

} // namespace
