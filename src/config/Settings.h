#pragma once

// Where the agent lives and how it is configured: the install root, Config/vantrel.ini, the
// one-line configuration files of the desk installation and the settings derived from them.

#include "config/BuildInfo.h"
#include "db/Database.h"
#include "files/PathCase.h"
#include "service/TransactionProtocol.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel
{

class ConfigError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline constexpr int kDefaultPollIntervalMs = 50000;
// How long one request to the service may take in all, and at most to connect.
inline constexpr int kDefaultServiceTimeoutMs = kDefaultRequestTimeoutMs;
inline constexpr int kMaxServiceConnectTimeoutMs = kDefaultConnectTimeoutMs;

// --root DIR, else $VANTREL_ROOT, else the platform's default root; relative ones are taken from
// the current folder.
std::filesystem::path ResolveRoot(const std::optional<std::filesystem::path>& rootOption);

// The largest day file loaded at start: a day of the busiest office writes a few megabytes.
inline constexpr long long kDefaultMaxDayFileBytes = 64LL * 1024 * 1024;

struct Settings
{
    std::filesystem::path root;
    std::string serviceHost; // name or address, optional :port
    std::string dbUser = "SYSDBA";
    std::string dbPassword; // never logged or shown
    int pollIntervalMs = kDefaultPollIntervalMs;
    int dbStallTimeoutS = db::kDefaultStallTimeoutS;     // [database] stall_timeout_s
    int serviceTimeoutMs = kDefaultServiceTimeoutMs;     // [service] timeout_ms
    long long maxAnswerBytes = kDefaultMaxAnswerBytes;   // [service] max_answer_bytes
    long long maxDayFileBytes = kDefaultMaxDayFileBytes; // [log] max_day_file_bytes
    // What in vantrel.ini is not read: unknown sections and keys, lines that are no setting. Each
    // names the file and the line, never a value.
    std::vector<std::string> problems;
};

// Reads Config/vantrel.ini under root (absent: defaults); ConfigError when it, or its folder, can be
// changed by a user other than root and the one running, or when a value is not of its kind.
// What the file holds besides the known settings is left in problems. The password comes from
// [database] password_file (ReadPasswordFile), else $ISC_PASSWORD, which is then removed from the
// environment.
Settings LoadSettings(const std::filesystem::path& root);

// The settings the agent cannot run without: ConfigError naming the missing one. The service
// host has no sensible default, and polling an empty one would only end in the connectivity check.
// A host that is not a name or address with an optional port is refused (ServiceHostProblem).
void RequireRunSettings(const Settings& settings);

// Why a [service] host cannot be used, in Portuguese (a window shows it at start); empty when it is
// a host name (letters, digits, "-", "."), an IPv4 address or an IPv6 address in brackets,
// optionally followed by ":" and a port from 1 to 65535. Anything else (blanks, control bytes, "#",
// "?", "/", "@" and a user's name or password) would change where the request goes or send
// credentials over plain HTTP.
std::string ServiceHostProblem(const std::string& host);

// The password file's first line. Opened once, never through a symbolic link and without waiting
// on a FIFO; ConfigError unless it is a regular file of the effective user (or root) without
// group or other permissions.
std::string ReadPasswordFile(const std::filesystem::path& file);

// First line of a text file, exactly (only the line break removed); ConfigError when unreadable,
// a symbolic link or not a regular file.
std::string ReadFirstLine(const std::filesystem::path& file);

// What start-up derives from the configuration files.
struct StartupConfig
{
    std::filesystem::path configDir;
    std::filesystem::path tempDir;
    std::filesystem::path dayFileDir;
    std::filesystem::path groupFlagFile;
    std::filesystem::path responseFile; // TEMP/vantrel.tmp
    std::filesystem::path printFile;    // TEMP/HIST.TEMP
    std::string databaseFolder;
    std::string databaseName;
    std::string locationText;
    std::string endpoint;
    bool groupModeAtStart = false;
};

struct CompanyIdentity
{
    std::string ssp;     // EMREGISTROSSP trimmed, as an integer formatted "00000"
    std::string cpfCnpj; // EMCPF_CNPJ exactly as stored
};

// The paths under the root; nothing is read.
StartupConfig PathsUnder(const std::filesystem::path& root);

// Reads local_BD.CFG, IP.CFG and tests grupo_dravo.cfg: database folder, name, location text and
// the transaction endpoint. ConfigError when Config, or a file there, can be changed by a user other
// than root and the agent's own, or a file exists but cannot be read (config holds what was settled
// before the failing step).
void ReadConfigurationFiles(const Settings& settings, StartupConfig& config);

// The SSP registration as sent: the integer with at least five digits, a minus sign ahead of the
// padded digits (123 -> 00123, -12 -> -00012, 1234567 -> 1234567).
std::string FormatSspRegistration(long long value);

// Trims blanks and converts to an integer; ConfigError naming the value when it is not one.
long long ParseSspRegistration(const std::string& trimmedText);

} // namespace vantrel
