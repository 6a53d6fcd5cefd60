/*
 * Finds the program's root folder and turns the files under it into settings, paths, the database
 * name and the service address. ResolveRoot comes first, then LoadSettings reads the INI file.
 * PathsUnder must fill the StartupConfig before ReadConfigurationFiles, which looks in its
 * configDir and tests its groupFlagFile. Files that exist but cannot be used raise ConfigError,
 * while a missing optional file selects a default. The last two functions convert the SSP
 * registration number to and from text.
 */
#include "app/Settings.h"

#include "import/Conversoes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace vantrel
{

namespace
{

const char* const kDatabaseFile = "DB_DESPACHANTE.GDB";
const char* const kPlainEndpointPath = "/transacao.php";
const char* const kGroupEndpointPath = "/transacaov2.php";

std::string Lower(std::string s)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // accented bytes can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// A minimal INI reader: [section] headers, key=value lines, ; and # comments. Keys are
// "section.key" in lower case.
std::map<std::string, std::string> ReadIni(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ConfigError(file.string() + ": cannot be read: " + std::strerror(errno));
    std::map<std::string, std::string> values;
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // A line without "=" is skipped silently, not refused.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The value is still untrimmed here, so the blank after "=" counts: "key = ;x" gives an
        // empty value, while "key =;x" keeps ";x", as does a marker inside a word such as "a;b".
        std::string value = line.substr(eq + 1);
        // A comment may follow a value after a blank: "interval_ms = 50000   ; the default".
        for (size_t i = 1; i < value.size(); ++i) {
            if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
                value.erase(i);
                break;
            }
        }
        // A repeated key overwrites the earlier one. Keys before the first section header are
        // stored with an empty section, as ".key".
        values[section + "." + Lower(Trim(line.substr(0, eq)))] = Trim(value);
    }
    return values;
}

// The whole text must be digits: "500ms" stops short of the end, "+5" is not accepted by
// from_chars, and a number too large for int sets an error code. Zero and negative numbers are
// refused as well.
int ParsePositive(const std::string& text, const fs::path& file, const char* setting)
{
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value <= 0)
        throw ConfigError(file.string() + ": " + setting + " must be a positive whole number, not \"" + text + "\"");
    return value;
}

} // namespace

// The option wins over VANTREL_ROOT, which wins over the built-in default. An empty option or
// variable counts as not given.
fs::path ResolveRoot(const std::optional<std::string>& rootOption)
{
    if (rootOption && !rootOption->empty())
        return fs::path(*rootOption);
    if (const char* env = std::getenv("VANTREL_ROOT"); env && *env)
        return fs::path(env);
    return fs::path(kDefaultRoot);
}

std::string ReadFirstLine(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ConfigError(file.string() + ": cannot be read: " + std::strerror(errno));
    std::string line;
    // On an empty file getline sets only the fail and end flags, not the bad one, so the result is
    // an empty string and not an error.
    std::getline(in, line);
    if (in.bad())
        throw ConfigError(file.string() + ": cannot be read: " + std::strerror(errno));
    // Only the line break goes; blanks are kept as they stand.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string ReadPasswordFile(const fs::path& file)
{
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0)
        throw ConfigError("password file " + file.string() + ": " + std::strerror(errno));
    // Any permission bit for group or others is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw ConfigError("password file " + file.string() +
                          " is readable by group or others; refused (chmod 600 it)");
    return ReadFirstLine(file);
}

// Every setting not found in the INI file, or the file itself being absent, leaves the default
// from Settings in place. Except for the host, an empty value counts as not given.
Settings LoadSettings(const fs::path& root)
{
    Settings settings;
    settings.root = root;
    const fs::path ini = FindPathIgnoringCase(root, fs::path("Config") / "vantrel.ini");
    std::map<std::string, std::string> values;
    std::error_code ec;
    if (fs::exists(ini, ec))
        values = ReadIni(ini);

    // An empty host is accepted here; RequireRunSettings is the check that refuses it.
    if (auto it = values.find("service.host"); it != values.end())
        settings.serviceHost = it->second;
    if (auto it = values.find("database.user"); it != values.end() && !it->second.empty())
        settings.dbUser = it->second;
    if (auto it = values.find("poll.interval_ms"); it != values.end() && !it->second.empty())
        settings.pollIntervalMs = ParsePositive(it->second, ini, "[poll] interval_ms");
    if (auto it = values.find("service.timeout_ms"); it != values.end() && !it->second.empty())
        settings.serviceTimeoutMs = ParsePositive(it->second, ini, "[service] timeout_ms");
    // A password file named in the INI takes precedence over ISC_PASSWORD, and a failure to read
    // it is an error, not a reason to fall back on the variable.
    if (auto it = values.find("database.password_file"); it != values.end() && !it->second.empty()) {
        fs::path file(it->second);
        // A relative name is taken from the folder of the INI file, so it does not depend on the
        // directory the program was started in.
        if (file.is_relative())
            file = ini.parent_path() / file;
        settings.dbPassword = ReadPasswordFile(file);
    } else if (const char* env = std::getenv("ISC_PASSWORD"); env) {
        settings.dbPassword = env;
    }
    return settings;
}

void RequireRunSettings(const Settings& settings)
{
    if (Trim(settings.serviceHost).empty()) {
        const fs::path ini = FindPathIgnoringCase(settings.root, fs::path("Config") / "vantrel.ini");
        throw ConfigError(ini.string() + ": [service] host is not set; name the service's host there "
                                         "(host = name or address, with :port when it is not 80)");
    }
}

StartupConfig PathsUnder(const fs::path& root)
{
    StartupConfig config;
    config.configDir = FindPathIgnoringCase(root, "Config");
    config.tempDir = FindPathIgnoringCase(root, "TEMP");
    config.dayFileDir = FindPathIgnoringCase(root, "envio_ag_desp");
    config.groupFlagFile = FindPathIgnoringCase(config.configDir, "grupo_dravo.cfg");
    config.responseFile = config.tempDir / "vantrel.tmp";
    config.printFile = config.tempDir / "HIST.TEMP";
    return config;
}

void ReadConfigurationFiles(const Settings& settings, StartupConfig& config)
{
    std::error_code ec;
    // Step 1 and 2: the database folder, with a separator appended unless it ends with one.
    const fs::path folderFile = FindPathIgnoringCase(config.configDir, "local_BD.CFG");
    std::string folder;
    if (fs::exists(folderFile, ec))
        folder = ReadFirstLine(folderFile);
    else
        folder = settings.root.string();
    // Either slash counts as an ending. "/dados/" stays as it is, and an empty first line becomes
    // the separator alone. The names below are joined by plain concatenation and rely on this.
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        folder += kPathSeparator;
    config.databaseFolder = folder;

    // Step 3: a database server when IP.CFG is there, else the file opened in-process.
    const fs::path hostFile = FindPathIgnoringCase(config.configDir, "IP.CFG");
    if (fs::exists(hostFile, ec)) {
        const std::string host = ReadFirstLine(hostFile);
        // Host "srv" and folder "/dados/" give "srv:/dados/DB_DESPACHANTE.GDB". The location text
        // is the same without the file name.
        config.databaseName = host + ":" + folder + kDatabaseFile;
        config.locationText = host + ":" + folder;
    } else {
        config.databaseName = folder + kDatabaseFile;
        config.locationText = folder;
    }

    // Step 4: the endpoint is chosen once; the group flag file is tested again per ficha later.
    config.groupModeAtStart = fs::exists(config.groupFlagFile, ec);
    config.endpoint = "http://" + settings.serviceHost +
                      (config.groupModeAtStart ? kGroupEndpointPath : kPlainEndpointPath);
}

// Pads the digits to at least five, not counting the sign: 42 gives "00042", -42 gives "-00042",
// and 123456 stays whole.
std::string FormatSspRegistration(long long value)
{
    const bool negative = value < 0;
    // Negated as unsigned, because the smallest long long has no positive counterpart and negating
    // it directly would overflow.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits = std::to_string(magnitude);
    if (digits.size() < 5)
        digits.insert(0, 5 - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

// Strips every character up to and including the blank from both ends, control characters too,
// which is more than Trim removes. The casts keep bytes above 127 from comparing as negative and
// being stripped. Whatever ParseInteger then rejects becomes a ConfigError.
long long ParseSspRegistration(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    const std::string trimmed = text.substr(first, last - first);
    const auto value = import::ParseInteger(trimmed);
    if (!value)
        throw ConfigError("'" + trimmed + "' is not a valid integer value (CDEMPRESA.EMREGISTROSSP)");
    return *value;
}

} // namespace vantrel
