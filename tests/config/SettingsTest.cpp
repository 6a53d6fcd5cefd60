/*
 * Checks how the agent finds its root folder, reads its configuration and refuses what it should
 * not use. Most tests lay down real files under a TempDir, call LoadSettings or
 * ReadConfigurationFiles on that root, and compare either the resulting values or the text of the
 * ConfigError. Where ReadConfigurationFiles is the subject, root and serviceHost are set by hand
 * and PathsUnder supplies the StartupConfig it works on. Expected texts that contain a temporary
 * path write it as "@" and go through Expand. Environment variables belong to the whole process,
 * so tests that set or unset one first create an EnvGuard, which puts the old value back.
 */
#include "config/Settings.h"

#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace vantrel;
using vantrel::test::TempDir;
using vantrel::test::WriteFileBytes;

namespace
{

// One row of kConfigCases: which files to lay down, then what must come out. Null and empty are
// different inputs: nullptr leaves the file out, while "" would create an empty file.
struct ConfigCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    const char* folderFile; // content of Config/local_BD.CFG, nullptr when absent
    const char* hostFile;   // content of Config/IP.CFG, nullptr when absent
    // Creates grupo_dravo.cfg with no content: its presence alone switches the group mode on and
    // the endpoint to transacaov2.php.
    bool groupFlag;
    const char* databaseName; // "@" stands for the install root
    // In each row this is databaseName without the trailing DB_DESPACHANTE.GDB, host prefix and
    // final separator included.
    const char* locationText;
    const char* endpointPath;
};

// Replaces each '@' by the given path, so "@/DB_DESPACHANTE.GDB" under /tmp/x becomes
// "/tmp/x/DB_DESPACHANTE.GDB". There is no escape, so a pattern cannot hold a literal '@'. The
// path need not be the install root: later tests pass the Config folder or the password file, as
// the comment on their table says.
std::string Expand(const std::string& pattern, const fs::path& root)
{
    std::string out;
    for (char c : pattern) {
        if (c == '@')
            out += root.string();
        else
            out += c;
    }
    return out;
}

// Holds no state; it only ties TEST_P to ConfigCase. The plain TESTs below share the suite name
// but not this class, which GoogleTest accepts because the parameterized suite is registered with
// its prefix, as Startup/ConfigurationFiles.
class ConfigurationFiles : public ::testing::TestWithParam<ConfigCase>
{
};

TEST_P(ConfigurationFiles, DeriveDatabaseNameLocationAndEndpoint)
{
    const ConfigCase& c = GetParam();
    TempDir root;
    fs::create_directories(root / "Config");
    // Tests the pointer, not the text, so that an absent file and an empty one stay separate
    // cases.
    if (c.folderFile)
        WriteFileBytes(root / "Config" / "local_BD.CFG", c.folderFile);
    if (c.hostFile)
        WriteFileBytes(root / "Config" / "IP.CFG", c.hostFile);
    if (c.groupFlag)
        WriteFileBytes(root / "Config" / "grupo_dravo.cfg", "");

    Settings settings;
    settings.root = root.path();
    // Set by hand because no vantrel.ini is laid down and LoadSettings is not called here; the
    // endpoint is built from it.
    settings.serviceHost = "servico.example:8080";
    StartupConfig config = PathsUnder(root.path());
    ReadConfigurationFiles(settings, config);

    EXPECT_EQ(config.databaseName, Expand(c.databaseName, root.path()));
    EXPECT_EQ(config.locationText, Expand(c.locationText, root.path()));
    EXPECT_EQ(config.endpoint, std::string("http://servico.example:8080") + c.endpointPath);
    EXPECT_EQ(config.groupModeAtStart, c.groupFlag);
}

// Only the first line of a file counts, without its line end. A "/" is added unless the folder
// already ends in "/" or "\", and a host goes in front with a colon. So "/srv/dados\r\n" with
// "servidor\r\n" gives "/srv/dados", then "/srv/dados/", then
// "servidor:/srv/dados/DB_DESPACHANTE.GDB". An empty first line is not an absent file: the folder
// is then empty text, the separator is still added, and the result is "/DB_DESPACHANTE.GDB"
// instead of a path under the root. Trailing blanks are part of the folder name and stay.
const ConfigCase kConfigCases[] = {
    {"NoFiles", nullptr, nullptr, false, "@/DB_DESPACHANTE.GDB", "@/", "/transacao.php"},
    {"FolderAndHost", "/srv/dados\r\n", "servidor\r\n", false, "servidor:/srv/dados/DB_DESPACHANTE.GDB",
     "servidor:/srv/dados/", "/transacao.php"},
    {"WindowsFolderGetsSeparator", "D:\\dados", "servidor", false, "servidor:D:\\dados/DB_DESPACHANTE.GDB",
     "servidor:D:\\dados/", "/transacao.php"},
    {"FolderEndingWithSlash", "D:/dados/\nsecond line", nullptr, false, "D:/dados/DB_DESPACHANTE.GDB", "D:/dados/",
     "/transacao.php"},
    {"FolderEndingWithBackslash", "D:\\dados\\", nullptr, false, "D:\\dados\\DB_DESPACHANTE.GDB", "D:\\dados\\",
     "/transacao.php"},
    {"EmptyFirstLine", "\r\n/srv/ignored", nullptr, false, "/DB_DESPACHANTE.GDB", "/", "/transacao.php"},
    {"TrailingBlanksKept", "/srv/dados  ", nullptr, false, "/srv/dados  /DB_DESPACHANTE.GDB", "/srv/dados  /",
     "/transacao.php"},
    {"GroupFlag", nullptr, nullptr, true, "@/DB_DESPACHANTE.GDB", "@/", "/transacaov2.php"},
};

// The lambda names each test after its row instead of its index, so a failure reads
// Startup/ConfigurationFiles followed by the test and the row name.
INSTANTIATE_TEST_SUITE_P(Startup, ConfigurationFiles, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder and the three files are spelled in the opposite case to the table above. On a
// case-sensitive file system an open by the exact name would miss them, so the lookup has to
// compare names without regard to case. The contents also lack a line end, which must not matter.
TEST(ConfigurationFiles, FoundWhateverTheirLetterCase)
{
    TempDir root;
    fs::create_directories(root / "CONFIG");
    WriteFileBytes(root / "CONFIG" / "LOCAL_BD.cfg", "/srv/outra");
    WriteFileBytes(root / "CONFIG" / "ip.cfg", "banco");
    WriteFileBytes(root / "CONFIG" / "GRUPO_DRAVO.CFG", "");
    Settings settings;
    settings.root = root.path();
    settings.serviceHost = "h";
    StartupConfig config = PathsUnder(root.path());
    ReadConfigurationFiles(settings, config);
    EXPECT_EQ(config.databaseName, "banco:/srv/outra/DB_DESPACHANTE.GDB");
    EXPECT_EQ(config.endpoint, "http://h/transacaov2.php");
}

// Shown in the error report at start: named, and in the operator's language.
TEST(ConfigurationFiles, UnreadableFileIsAClearError)
{
    // The name exists but cannot be read as text, so the result must be an error and not the
    // defaults that an absent file gives. The whole message is compared, path included.
    TempDir root;
    fs::create_directories(root / "Config" / "local_BD.CFG"); // a folder where a file is expected
    Settings settings;
    settings.root = root.path();
    StartupConfig config = PathsUnder(root.path());
    try {
        ReadConfigurationFiles(settings, config);
        // FAIL records the failure and returns from the test; it throws no ConfigError, so the
        // catch below does not swallow it.
        FAIL() << "expected a ConfigError";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "O arquivo " + (root / "Config" / "local_BD.CFG").string() +
                                             " não é um arquivo comum e foi recusado");
    }
}

// IP.CFG and local_BD.CFG name the database and the server the login goes to, and grupo_dravo.cfg
// the endpoint: none is read from a Config another user could put them in, sticky bit or not, with
// or without vantrel.ini beside them, nor from a file another user could write.
TEST(ConfigurationFiles, OthersCanChangeAreRefused)
{
    // Each row changes one thing from the accepted pair of folder 0755 and file 0644 or 0600. One
    // write bit for the group or for the others is enough for a refusal: 0775 and 0664 give it to
    // the group, 0646 to the others. The sticky rows, 01775 and 01777, must fail in the same way
    // as 0775.
    const struct
    {
        mode_t folder;
        const char* file;
        mode_t mode;
        // Only searched for inside the message, so a row may hold just the beginning of the text.
        const char* refusal; // nullptr when accepted; "@" stands for the Config folder
    } cases[] = {
        {0755, "IP.CFG", 0644, nullptr},
        {0755, "local_BD.CFG", 0600, nullptr},
        {0755, "grupo_dravo.cfg", 0644, nullptr},
        {01775, "IP.CFG", 0644, "@: a pasta de configuração pode ser alterada por outros usuários e foi recusada"},
        {01777, "local_BD.CFG", 0644, "@: a pasta de configuração pode ser alterada por outros usuários"},
        {01775, "grupo_dravo.cfg", 0644, "@: a pasta de configuração pode ser alterada por outros usuários"},
        {0775, "IP.CFG", 0644, "@: a pasta de configuração pode ser alterada por outros usuários"},
        {0755, "IP.CFG", 0664, "O arquivo @/IP.CFG pode ser alterado por outros usuários e foi recusado"},
        {0755, "local_BD.CFG", 0646, "O arquivo @/local_BD.CFG pode ser alterado por outros usuários"},
    };
    for (const auto& c : cases) {
        char what[80];
        // The modes are printed in octal as they stand in the table; %04o is a minimum width, so
        // 01775 keeps its five digits. The casts are there because %o takes an unsigned int, which
        // mode_t need not be.
        std::snprintf(what, sizeof what, "%s %04o in Config %04o", c.file, unsigned(c.mode), unsigned(c.folder));
        TempDir root;
        const fs::path folder = root / "Config";
        fs::create_directories(folder);
        // Written first and given its mode afterwards: chmod sets the exact bits, whereas the mode
        // at creation is filtered by the umask. The text would turn up in databaseName if a
        // refused IP.CFG or local_BD.CFG were read after all, and the failure message below prints
        // that name.
        WriteFileBytes(folder / c.file, "servidor-alheio\n");
        ::chmod((folder / c.file).c_str(), c.mode);
        ::chmod(folder.c_str(), c.folder);
        Settings settings;
        settings.root = root.path();
        settings.serviceHost = "h";
        StartupConfig config = PathsUnder(root.path());
        try {
            ReadConfigurationFiles(settings, config);
            EXPECT_EQ(c.refusal, nullptr) << what << " was read: " << config.databaseName << " " << config.endpoint;
        } catch (const ConfigError& e) {
            // ASSERT, not EXPECT: on an unexpected refusal the test must stop here, since Expand
            // on the next line would build a std::string from a null pointer.
            ASSERT_NE(c.refusal, nullptr) << what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(Expand(c.refusal, folder)), std::string::npos)
                << what << ": " << e.what();
        }
        ::chmod(folder.c_str(), 0755);
    }
}

// The sign is not counted among the five digits: -12 gives "-00012", where printf's %05lld would
// give "-0012". Longer numbers are never cut, so 1234567 keeps its seven digits.
TEST(SspRegistration, FormattedWithAtLeastFiveDigits)
{
    const std::pair<long long, const char*> cases[] = {{42, "00042"},       {123, "00123"},       {0, "00000"},
                                                       {123456, "123456"},  {1234567, "1234567"}, {-12, "-00012"},
                                                       {-123456, "-123456"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatSspRegistration(value), text) << value;
}

// Blanks, tabs and carriage returns around the number are dropped, then one optional sign and
// digits must make up all the rest.
TEST(SspRegistration, ParsedAfterTrimming)
{
    EXPECT_EQ(ParseSspRegistration(" 42 "), 42);
    EXPECT_EQ(ParseSspRegistration("\t-7\r"), -7);
    EXPECT_EQ(ParseSspRegistration("+7"), 7);
    // "99999999999" is all digits and would fit in 64 bits, yet it is refused, so the accepted
    // range is narrower than that. The doubled signs catch a parser that removes a "+" itself and
    // hands the rest to a conversion accepting a sign of its own: "+-7" would then pass as -7.
    for (const char* bad : {"abc", "", "12a", "1.5", "99999999999", "+-7", "-+7", "++7", "+", "-"})
        EXPECT_THROW(ParseSspRegistration(bad), ConfigError) << bad;
}

// Remembers an environment variable when constructed and restores it when destroyed, also when an
// ASSERT leaves the test early. Create it before the first setenv or unsetenv, or it will remember
// the test's value instead of the original.
class EnvGuard
{
public:
    explicit EnvGuard(const char* name) : name_(name)
    {
        // The text is copied because the pointer from getenv may no longer be valid after a later
        // setenv or unsetenv.
        if (const char* v = std::getenv(name))
            old_ = v;
    }
    ~EnvGuard()
    {
        // A variable that did not exist is removed again, not set to an empty text, because getenv
        // tells the two apart.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Not copied: the name must outlive the guard, as the string literals passed here do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Settings, RootFromOptionThenEnvironmentThenDefault)
{
    EnvGuard guard("VANTREL_ROOT");
    setenv("VANTREL_ROOT", "/from/env", 1);
    // The variable is still set at this point, which shows that the option wins over it and is not
    // just used in its absence.
    EXPECT_EQ(ResolveRoot(std::string("/from/option")), fs::path("/from/option"));
    EXPECT_EQ(ResolveRoot(std::nullopt), fs::path("/from/env"));
    unsetenv("VANTREL_ROOT");
    EXPECT_EQ(ResolveRoot(std::nullopt), fs::path("/opt/norva/despachante"));
    // A relative root is taken from the current folder.
    setenv("VANTREL_ROOT", "relative/root", 1);
    EXPECT_EQ(ResolveRoot(std::nullopt), fs::current_path() / "relative/root");
}

// There is not even a Config folder here, and LoadSettings must still return instead of throwing.
// An empty service host is accepted at this stage; RequireRunSettings is what refuses it later.
TEST(Settings, DefaultsWithoutIni)
{
    EnvGuard guard("ISC_PASSWORD");
    // LoadSettings falls back to this variable, so a value from the developer's shell would make
    // the empty password check fail.
    unsetenv("ISC_PASSWORD");
    TempDir root;
    const Settings s = LoadSettings(root.path());
    EXPECT_EQ(s.dbUser, "SYSDBA");
    EXPECT_EQ(s.dbPassword, "");
    EXPECT_EQ(s.pollIntervalMs, 50000);
    EXPECT_EQ(s.serviceHost, "");
}

// The folder is "config" and the file "Vantrel.INI", so this also covers the lookup without regard
// to letter case.
TEST(Settings, ReadFromIniWithPasswordFile)
{
    EnvGuard guard("ISC_PASSWORD");
    // Set to a different password on purpose: "s3cret" below shows that password_file takes
    // precedence over the environment.
    setenv("ISC_PASSWORD", "from-env", 1);
    TempDir root;
    fs::create_directories(root / "config");
    // The line end is not part of the password. The chmod that follows is required, since a file
    // that the group or others may read is refused.
    WriteFileBytes(root / "config" / "db.pass", "s3cret\n");
    ::chmod((root / "config" / "db.pass").c_str(), 0600);
    // password_file is a bare name and is found beside the ini file, not in the current folder.
    // Blanks around "=" are dropped, and a ";" after a value starts a comment: "interval_ms=1500
    // ; faster than the default" is read as 1500.
    WriteFileBytes(root / "config" / "Vantrel.INI", "; agent settings\n[service]\nhost = 127.0.0.1:8080\n"
                                                    "[database]\nuser=AGENTE\npassword_file=db.pass\n"
                                                    "stall_timeout_s = 20\n"
                                                    "[poll]\ninterval_ms=1500   ; faster than the default\n");
    const Settings s = LoadSettings(root.path());
    EXPECT_EQ(s.serviceHost, "127.0.0.1:8080");
    EXPECT_EQ(s.dbUser, "AGENTE");
    EXPECT_EQ(s.dbPassword, "s3cret");
    EXPECT_EQ(s.pollIntervalMs, 1500);
    EXPECT_EQ(s.dbStallTimeoutS, 20);
    EXPECT_TRUE(s.problems.empty());
}

TEST(Settings, PasswordFromEnvironmentWhenNoFile)
{
    EnvGuard guard("ISC_PASSWORD");
    setenv("ISC_PASSWORD", "from-env", 1);
    TempDir root;
    EXPECT_EQ(LoadSettings(root.path()).dbPassword, "from-env");
}

TEST(Settings, PasswordFileReadableByOthersIsRefusedWithoutShowingIt)
{
    TempDir root;
    fs::create_directories(root / "Config");
    // Mode 0644, set next, lets others read but not write: reading alone is enough for the
    // refusal.
    WriteFileBytes(root / "Config" / "db.pass", "topsecret");
    ::chmod((root / "Config" / "db.pass").c_str(), 0644);
    WriteFileBytes(root / "Config" / "vantrel.ini", "[database]\npassword_file=db.pass\n");
    try {
        LoadSettings(root.path());
        FAIL() << "a world-readable password file must be refused";
    } catch (const ConfigError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("pode ser lido ou alterado pelo grupo ou pelos outros usuários"), std::string::npos)
            << message;
        // Error messages can end up in logs or on a screen, so the content of the refused file
        // must not be quoted in them.
        EXPECT_EQ(message.find("topsecret"), std::string::npos);
    }
}

TEST(Settings, RunNeedsAServiceHost)
{
    TempDir root;
    fs::create_directories(root / "Config");
    // Four ways to have no host: an empty file, an empty value, a value of blanks only, and a host
    // under a section that is not [service]. The last shows that a key counts only in its own
    // section.
    for (const char* ini : {"", "[service]\nhost=\n", "[service]\nhost =   \n", "[other]\nhost=x\n"}) {
        WriteFileBytes(root / "Config" / "vantrel.ini", ini);
        // Outside the try on purpose: loading must succeed without a host, and only
        // RequireRunSettings may refuse it.
        const Settings s = LoadSettings(root.path());
        try {
            RequireRunSettings(s);
            FAIL() << "no host in: " << ini;
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find("o endereço do serviço ([service] host) não está definido"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("vantrel.ini"), std::string::npos) << e.what();
        }
    }
    // No settings file at all: the message says so, and where it was looked for.
    fs::remove(root / "Config" / "vantrel.ini");
    try {
        RequireRunSettings(LoadSettings(root.path()));
        FAIL() << "no settings file";
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("O arquivo de configuração " + (root / "Config" / "vantrel.ini").string() +
                                             " não existe"),
                  std::string::npos)
            << e.what();
    }
    // The counterpart of the refusals above: with a host as its only setting, the file is enough
    // to run.
    WriteFileBytes(root / "Config" / "vantrel.ini", "[service]\nhost=servico.example.com\n");
    EXPECT_NO_THROW(RequireRunSettings(LoadSettings(root.path())));
}

// A service host is a name or an address with an optional port, nothing else: what would move the
// request elsewhere (a fragment, a query, a path), send credentials over plain HTTP (userinfo), or
// rewrite a terminal line (control bytes) is refused with the reason, in Portuguese.
TEST(Settings, ServiceHostIsANameOrAddressWithAnOptionalPort)
{
    const struct
    {
        // A std::string and not a const char*, because one row contains a zero byte. Its length is
        // given as 20 (7 for "servico", 1 for the zero byte, 12 for ".example.com"); read as a C
        // string it would end after "servico", which is a valid host.
        std::string host;
        std::string problem; // a part of the reason; empty: accepted
    } cases[] = {
        {"servico.example.com", ""},
        {"127.0.0.1:8080", ""},
        {"[::1]:8080", ""},
        {"[2001:db8::1]", ""},
        {"srv-1", ""},
        {"servico.example.com/x", "contém \"/\""},
        {"servico.example.com#frag", "contém \"#\""},
        {"servico.example.com?a=b", "contém \"?\""},
        {"user:pass@servico.example.com", "contém \"@\""},
        {"127.0.0.1:1\rservice: ok: FAKE", "caracteres de controle"},
        {std::string("servico\0.example.com", 20), "caracteres de controle"},
        {"servico example.com", "espaços"},
        {"servico.example.com:", "sem porta"},
        {"servico.example.com:0", "porta"},
        {"servico.example.com:65536", "porta"},
        {"servico.example.com:80a", "porta"},
        {"[::1", "IPv6"},
        {"[::1]x", "depois do endereço"},
        {"-servico", "nome de servidor"},
        {"serviço.example.com", "nome de servidor"},
    };
    for (const auto& c : cases) {
        const std::string problem = ServiceHostProblem(c.host);
        if (c.problem.empty())
            EXPECT_EQ(problem, "") << c.host;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.host << ": " << problem;
    }
    // The agent refuses to run with such a host, naming the file and the reason, never the host.
    TempDir root;
    // The same rule once more, this time through vantrel.ini and the check made before a run.
    fs::create_directories(root / "Config");
    WriteFileBytes(root / "Config" / "vantrel.ini", "[service]\nhost=user:secret@servico.example.com\n");
    try {
        RequireRunSettings(LoadSettings(root.path()));
        FAIL() << "a host with a password ran";
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("o endereço do serviço ([service] host) foi recusado: contém \"@\""),
                  std::string::npos)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
}

TEST(Settings, ValueOfTheWrongKindIsRefusedWithItsKey)
{
    TempDir root;
    fs::create_directories(root / "Config");
    // Several values begin with valid digits, such as "2 minutes" and "16MB"; a parser stopping at
    // the first other character would take them as 2 and 16. Zero is refused like a negative
    // number.
    for (const auto& [ini, key] : std::vector<std::pair<std::string, std::string>>{
             {"[poll]\ninterval_ms=soon\n", "[poll] interval_ms"},
             {"[poll]\ninterval_ms=-5\n", "[poll] interval_ms"},
             {"[service]\ntimeout_ms=2 minutes\n", "[service] timeout_ms"},
             {"[service]\nmax_answer_bytes=16MB\n", "[service] max_answer_bytes"},
             {"[log]\nmax_day_file_bytes=64MB\n", "[log] max_day_file_bytes"},
             {"[database]\nstall_timeout_s=0\n", "[database] stall_timeout_s"}}) {
        WriteFileBytes(root / "Config" / "vantrel.ini", ini);
        try {
            LoadSettings(root.path());
            // Not fatal, unlike FAIL, so the loop goes on and reports every row that was wrongly
            // accepted.
            ADD_FAILURE() << "accepted: " << ini;
        } catch (const ConfigError& e) {
            // The text searched for ends with an opening quote, so the message must go on to quote
            // something after it.
            EXPECT_NE(
                std::string(e.what()).find("vantrel.ini: " + key + " deve ser um número inteiro positivo, não \""),
                std::string::npos)
                << e.what();
        }
    }
}

// What vantrel.ini holds besides its settings is told, by file and line, and never read: a
// password_file misplaced under [poll] must not quietly mean "no password". Values are not quoted.
TEST(Settings, UnknownSectionsKeysAndLinesAreTold)
{
    EnvGuard guard("ISC_PASSWORD");
    // Needed for the empty dbPassword check in the loop, which would otherwise pick up a password
    // from the environment.
    unsetenv("ISC_PASSWORD");
    TempDir root;
    fs::create_directories(root / "Config");
    struct Case
    {
        const char* ini;
        // Lines are counted from 1, and the test puts "vantrel.ini" in front: ":4: ..." must
        // appear as "vantrel.ini:4: ...".
        std::vector<std::string> problems; // each names vantrel.ini:LINE first
    };
    // An unknown section gives a single problem, on its own line, however many settings follow:
    // [servise] has two and still counts as one. Section and key names are folded to lower case,
    // so "Password" under [Database] is reported as "password" of [database].
    const Case cases[] = {
        {"[service]\nhost=h\n[database]\nuser=U\n[poll]\ninterval_ms=1000\n[log]\nmax_day_file_bytes=1000\n; done\n",
         {}},
        {"[service]\nhost=h\n[poll]\npassword_file=secret.txt\n",
         {":4: \"password_file\" is not a setting of [poll] (it belongs in [database]); it is not read"}},
        {"[service]\nhots=h\n",
         {":2: \"hots\" is not a setting of [service] (known there: host, timeout_ms, max_answer_bytes)"}},
        {"host=h\n[service]\nhost=h\n", {":1: \"host\" stands before any [section]; it is not read"}},
        {"[servise]\nhost=h\ntimeout_ms=5\n",
         {":1: unknown section [servise] (known: [service], [database], [poll], [log]); its settings are not read"}},
        {"[database]\npassword hunter2\n", {":2: neither a [section], a comment nor a setting (key = value)"}},
        {"[Database]\nPassword = hunter2\n", {":2: \"password\" is not a setting of [database]"}},
    };
    for (const auto& c : cases) {
        WriteFileBytes(root / "Config" / "vantrel.ini", c.ini);
        const Settings s = LoadSettings(root.path());
        // Must be fatal: the loop below indexes both lists with the same i and would read past the
        // end of a shorter s.problems.
        ASSERT_EQ(s.problems.size(), c.problems.size()) << c.ini;
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_NE(s.problems[i].find("vantrel.ini" + c.problems[i]), std::string::npos) << s.problems[i];
            EXPECT_EQ(s.problems[i].find("hunter2"), std::string::npos) << "a value is shown: " << s.problems[i];
            EXPECT_EQ(s.problems[i].find("secret.txt"), std::string::npos) << "a value is shown: " << s.problems[i];
        }
        EXPECT_EQ(s.dbPassword, "") << "a misplaced setting is not read: " << c.ini;
    }
}

} // namespace

namespace
{

// The password file is opened once and judged on what was opened: a regular file of the user who
// runs the agent (or root) that nobody else may read or write. A FIFO must not hold start-up.
TEST(Settings, PasswordFileMustBeAPrivateRegularFile)
{
    EnvGuard guard("ISC_PASSWORD");
    unsetenv("ISC_PASSWORD");
    struct Case
    {
        const char* what;
        // Changes a db.pass that already exists, with its password and mode 0600. The second path
        // lies outside Config and is used only by the link row.
        std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
        const char* refusal; // nullptr: accepted; "@" stands for the file
    };
    // Each refused row spoils a single property. The link points to a file that would be accepted
    // itself, so only the link can be the reason. Opening a FIFO for reading normally waits for a
    // writer, and none ever comes here, so a plain blocking open would hang the test instead of
    // failing it.
    const Case cases[] = {
        {"mode 600", [](const fs::path& f, const fs::path&) { ::chmod(f.c_str(), 0600); }, nullptr},
        {"mode 400", [](const fs::path& f, const fs::path&) { ::chmod(f.c_str(), 0400); }, nullptr},
        {"group may read", [](const fs::path& f, const fs::path&) { ::chmod(f.c_str(), 0640); },
         "O arquivo de senha @ pode ser lido ou alterado pelo grupo ou pelos outros usuários e foi recusado"},
        {"others may write", [](const fs::path& f, const fs::path&) { ::chmod(f.c_str(), 0602); },
         "O arquivo de senha @ pode ser lido ou alterado pelo grupo ou pelos outros usuários"},
        {"a link to a private file",
         [](const fs::path& f, const fs::path& elsewhere) {
             // The file is moved away first because a link cannot be created under a name that is
             // taken; the FIFO and folder rows remove it for the same reason.
             fs::rename(f, elsewhere);
             fs::create_symlink(elsewhere, f);
         },
         "O arquivo de senha @ é um link simbólico e foi recusado"},
        {"a FIFO",
         [](const fs::path& f, const fs::path&) {
             fs::remove(f);
             ::mkfifo(f.c_str(), 0600);
         },
         "O arquivo de senha @ não é um arquivo comum e foi recusado"},
        {"a folder",
         [](const fs::path& f, const fs::path&) {
             fs::remove(f);
             fs::create_directory(f);
         },
         "O arquivo de senha @ não é um arquivo comum"},
        {"another user's", [](const fs::path& f, const fs::path&) { EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0); },
         "O arquivo de senha @ pertence a outro usuário e foi recusado"},
    };
    for (const auto& c : cases) {
        // Compared as std::string, since == on two const char* would compare addresses.
        if (std::string(c.what) == "another user's" && ::geteuid() != 0)
            continue; // only root can give a file away
        TempDir root;
        fs::create_directories(root / "Config");
        WriteFileBytes(root / "Config" / "db.pass", "topsecret\n");
        ::chmod((root / "Config" / "db.pass").c_str(), 0600);
        WriteFileBytes(root / "Config" / "vantrel.ini", "[database]\npassword_file=db.pass\n");
        // Runs after everything else is in place, so that nothing later resets the mode or owner
        // the row has chosen.
        c.make(root / "Config" / "db.pass", root / "elsewhere.pass");
        try {
            const Settings s = LoadSettings(root.path());
            EXPECT_EQ(c.refusal, nullptr) << c.what << " was accepted";
            EXPECT_EQ(s.dbPassword, "topsecret") << c.what;
        } catch (const ConfigError& e) {
            ASSERT_NE(c.refusal, nullptr) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(Expand(c.refusal, root / "Config" / "db.pass")), std::string::npos)
                << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find("topsecret"), std::string::npos);
        }
    }
}

TEST(Settings, PasswordLeavesTheEnvironmentOnceRead)
{
    EnvGuard guard("ISC_PASSWORD");
    setenv("ISC_PASSWORD", "from-env", 1);
    TempDir root;
    EXPECT_EQ(LoadSettings(root.path()).dbPassword, "from-env");
    // Child processes inherit the environment, so the password must not stay there. As a
    // consequence a second LoadSettings in the same process no longer finds it, and each test has
    // to set the variable anew.
    EXPECT_EQ(std::getenv("ISC_PASSWORD"), nullptr);
}

// The settings choose the service: another user must not be able to change them, neither the file
// nor the folder that holds it (a sticky bit keeps no one from putting a file there).
TEST(Settings, SettingsOthersCanChangeAreRefused)
{
    // Modes are octal: 01777 and 01775 carry the sticky bit and 02775 the set-group-ID bit, none
    // of which makes up for the write permission beside it. 0757 lets the others write but not the
    // group.
    const struct
    {
        mode_t folder;
        mode_t file;
        bool link;
        const char* refusal; // "@" stands for the Config folder
    } cases[] = {
        {0755, 0644, false, nullptr},
        {0755, 0600, false, nullptr},
        {01777, 0644, false, "@: a pasta de configuração pode ser alterada por outros usuários e foi recusada"},
        {01775, 0644, false, "@: a pasta de configuração pode ser alterada por outros usuários"},
        {0755, 0664, false,
         "O arquivo de configuração @/vantrel.ini pode ser alterado por outros usuários e foi recusado"},
        {0755, 0646, false, "O arquivo de configuração @/vantrel.ini pode ser alterado por outros usuários"},
        {02775, 0644, false, "@: a pasta de configuração pode ser alterada por outros usuários"},
        {0757, 0644, false, "@: a pasta de configuração pode ser alterada por outros usuários"},
        {0755, 0644, true, "O arquivo de configuração @/vantrel.ini é um link simbólico e foi recusado"},
    };
    for (const auto& c : cases) {
        TempDir root;
        fs::create_directories(root / "Config");
        const fs::path ini = root / "Config" / "vantrel.ini";
        // In the link row the settings live outside Config and vantrel.ini only points to them.
        // The modes are set on the target, which stays acceptable in itself, so the refusal can
        // come only from the link.
        const fs::path target = c.link ? root / "elsewhere.ini" : ini;
        // 4096 differs from the default answer bound, so finding it below proves that the file was
        // read.
        WriteFileBytes(target, "[service]\nhost=servico.example.com\nmax_answer_bytes=4096\n");
        if (c.link)
            fs::create_symlink(target, ini);
        ::chmod(target.c_str(), c.file);
        ::chmod((root / "Config").c_str(), c.folder);
        // std::to_string writes the modes in decimal: 0755 with 0644 shows up in a failure as
        // "493/420".
        const std::string what = std::to_string(c.folder) + "/" + std::to_string(c.file) + (c.link ? " link" : "");
        try {
            const Settings s = LoadSettings(root.path());
            EXPECT_EQ(c.refusal, nullptr) << what << " was accepted";
            EXPECT_EQ(s.serviceHost, "servico.example.com");
            EXPECT_EQ(s.maxAnswerBytes, 4096);
        } catch (const ConfigError& e) {
            ASSERT_NE(c.refusal, nullptr) << what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(Expand(c.refusal, root / "Config")), std::string::npos)
                << what << ": " << e.what();
        }
        ::chmod((root / "Config").c_str(), 0755);
    }
}

// The default is 16 * 1024 * 1024 = 16777216 bytes and applies without any settings file. A zero
// in the file is an error and does not mean "no limit".
TEST(Settings, AnswerBoundDefaultsToSixteenMegabytes)
{
    TempDir root;
    EXPECT_EQ(LoadSettings(root.path()).maxAnswerBytes, 16LL * 1024 * 1024);
    fs::create_directories(root / "Config");
    WriteFileBytes(root / "Config" / "vantrel.ini", "[service]\nmax_answer_bytes=0\n");
    EXPECT_THROW(LoadSettings(root.path()), ConfigError);
}

} // namespace
