/*
 * Collects what the agent needs to start: the install root, the settings of vantrel.ini, the
 * database password, and the database name and service address. LoadSettings reads vantrel.ini
 * over the built-in defaults, RequireRunSettings then insists on a usable service host, and
 * ReadConfigurationFiles completes the StartupConfig that PathsUnder began. Files are read through
 * one opening routine that accepts regular files only, and those that steer the agent must also
 * pass checks of owner and mode. Unknown entries in vantrel.ini are gathered as problems, while a
 * bad value or a refused file throws ConfigError.
 */
#include "config/Settings.h"

#include "config/CommandLine.h"
#include "files/FileDescriptor.h"
#include "text/Regional.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s)
{
    // Removes blanks, tabs and line-break characters at both ends, so a file with CRLF line ends
    // reads the same as one with LF. Text of nothing but blanks becomes empty.
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The files the agent reads its settings from, as its messages name them. A refusal stops the agent
// in a window at start: the messages are in the operator's language.
const char* const kConfigurationFile = "O arquivo";            // IP.CFG, local_BD.CFG
const char* const kSettingsFile = "O arquivo de configuração"; // vantrel.ini
const char* const kPasswordFile = "O arquivo de senha";        // [database] password_file

// Takes the error as an argument, so the value of errno is fixed before the strings are put
// together.
std::string Unreadable(const std::string& what, const fs::path& file, int error)
{
    return what + " " + file.string() + " não pode ser lido: " + std::strerror(error);
}

// Opens a file of the agent's own for reading: never through a symbolic link, never waiting on a
// FIFO or a device (O_NONBLOCK), and only a regular file. `what` names it in the messages.
FileDescriptor OpenRegularFile(const fs::path& file, const std::string& what, struct stat& st)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        // With O_NOFOLLOW, open fails with ELOOP when the file itself is a link. That case gets
        // its own message, since the system's text would not tell the operator what to do.
        if (errno == ELOOP)
            throw ConfigError(what + " " + file.string() +
                              " é um link simbólico e foi recusado (indique o próprio arquivo)");
        throw ConfigError(Unreadable(what, file, errno));
    }
    // Examines the open descriptor rather than the path. The callers judge owner and mode from
    // this st, so they judge the very file whose bytes are read.
    if (::fstat(fd.get(), &st) != 0)
        throw ConfigError(Unreadable(what, file, errno));
    if (!S_ISREG(st.st_mode))
        throw ConfigError(what + " " + file.string() + " não é um arquivo comum e foi recusado");
    return fd;
}

std::string ReadAll(const FileDescriptor& fd, const fs::path& file, const std::string& what)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal arrived before any byte was read; nothing is lost by trying again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ConfigError(Unreadable(what, file, errno));
        // Zero bytes mark the end of the file. A file of 5000 bytes takes three reads: 4096, 904
        // and 0.
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

std::string FirstLineOf(const std::string& bytes)
{
    // Without a line break, find gives npos and substr takes the whole text. "abc\r\ndef" is cut
    // to "abc\r", and the step below drops the carriage return.
    std::string line = bytes.substr(0, bytes.find('\n'));
    // Only the line break goes; blanks are kept as they stand.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool OwnedByRootOrMe(const struct stat& st)
{
    // Compares with the effective user, the identity the process opens files with.
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

bool WritableByOthers(const struct stat& st)
{
    // Tests the two write bits for group and others: 0644 passes, 0664 and 0646 do not.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The settings choose the service the fichas come from and go to, and the configuration files the
// database and its login: only root or the user who runs the agent may be able to change them, the
// files and the folder that holds them alike. A sticky bit is no help: whoever may write the folder
// may still put a file that is not there yet, such as IP.CFG, under its name.
void CheckSettingsFolder(const fs::path& folder)
{
    struct stat st
    {
    };
    // stat follows links, so for a linked folder the target's owner and mode are judged.
    if (::stat(folder.c_str(), &st) != 0)
        return; // nothing to read there
    if (!OwnedByRootOrMe(st) || WritableByOthers(st))
        throw ConfigError(folder.string() + ": a pasta de configuração pode ser alterada por outros usuários e "
                                            "foi recusada (ela deve pertencer ao root ou a este usuário, sem "
                                            "permissão de escrita para o grupo e para os outros, com ou sem "
                                            "sticky bit: chmod go-w)");
}

std::string ChangeableByOthers(const std::string& what, const fs::path& file)
{
    return what + " " + file.string() +
           " pode ser alterado por outros usuários e foi recusado (ele deve pertencer ao root ou a este usuário, "
           "sem permissão de escrita para o grupo e para os outros: chmod go-w)";
}

// The first line of a configuration file in Config, whose folder has passed CheckSettingsFolder.
std::string ReadConfigurationLine(const fs::path& file)
{
    struct stat st
    {
    };
    const FileDescriptor fd = OpenRegularFile(file, kConfigurationFile, st);
    // Tested before anything is read, so the content of a refused file is never used.
    if (!OwnedByRootOrMe(st) || WritableByOthers(st))
        throw ConfigError(ChangeableByOthers(kConfigurationFile, file));
    return FirstLineOf(ReadAll(fd, file, kConfigurationFile));
}

// The settings vantrel.ini may hold, by section.
const std::map<std::string, std::vector<std::string>>& KnownSettings()
{
    // Names are in lower case because ReadIni lowers what it looks up. A new setting must be added
    // here and also taken over in LoadSettings; a name missing here is reported as unknown and its
    // value dropped. A new section must also go into the list ReadIni prints for an unknown
    // header.
    static const std::map<std::string, std::vector<std::string>> known{
        {"service", {"host", "timeout_ms", "max_answer_bytes"}},
        {"database", {"user", "password_file", "stall_timeout_s"}},
        {"poll", {"interval_ms"}},
        {"log", {"max_day_file_bytes"}},
    };
    return known;
}

std::string Joined(const std::vector<std::string>& items, const std::string& before, const std::string& after)
{
    // The separator is put before every item but the first: "user" and "host" between brackets
    // give "[user], [host]".
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + before + item + after;
    return text;
}

// What a line that is not a known setting is told with. Values are never quoted: a password put
// in the file by mistake is not to be echoed.
std::string UnknownKeyProblem(const std::string& section, const std::string& key)
{
    const auto& known = KnownSettings();
    if (section.empty())
        return "\"" + key + "\" stands before any [section]; it is not read";
    const auto here = known.find(section);
    if (here == known.end())
        return "\"" + key + "\" is in the unknown section [" + section + "]; it is not read";
    // Looks for the key in the other sections, to point out a setting that is merely misplaced:
    // "host" under [poll] is said to belong in [service].
    for (const auto& [other, keys] : known) {
        if (other != section && std::find(keys.begin(), keys.end(), key) != keys.end())
            return "\"" + key + "\" is not a setting of [" + section + "] (it belongs in [" + other +
                   "]); it is not read";
    }
    return "\"" + key + "\" is not a setting of [" + section + "] (known there: " + Joined(here->second, "", "") +
           "); it is not read";
}

// What one reading of vantrel.ini yields. An entry in problems does not stop the reading;
// LoadSettings hands the list on in Settings.
struct IniContents
{
    std::map<std::string, std::string> values; // "section.key" in lower case
    std::vector<std::string> problems;         // "file:line: ..."
};

// A minimal INI reader: [section] headers, key=value lines, ; and # comments. Lines that are none of
// these, unknown sections and unknown keys are told in problems; their values are not kept.
IniContents ReadIni(const fs::path& file)
{
    // The folder comes first: checks on the file mean little if others could replace it in its
    // folder.
    CheckSettingsFolder(file.parent_path());
    struct stat st
    {
    };
    const FileDescriptor fd = OpenRegularFile(file, kSettingsFile, st);
    if (!OwnedByRootOrMe(st) || WritableByOthers(st))
        throw ConfigError(ChangeableByOthers(kSettingsFile, file));
    std::istringstream in(ReadAll(fd, file, kSettingsFile));
    const auto& known = KnownSettings();
    IniContents contents;
    std::string section;
    std::string line;
    int number = 0;
    // Captures number by reference, so each message carries the line being read at that moment.
    const auto problem = [&](const std::string& what) {
        contents.problems.push_back(file.string() + ":" + std::to_string(number) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        // Both tests can hold only for a line of two characters or more, so size() - 2 cannot wrap
        // around. "[ Poll ]" becomes "poll".
        if (line.front() == '[' && line.back() == ']') {
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            // An unknown section still becomes the current one. Its settings are then skipped
            // below instead of being counted to the section before it.
            if (known.find(section) == known.end())
                problem("unknown section [" + section + "] (known: " +
                        Joined({"service", "database", "poll", "log"}, "[", "]") + "); its settings are not read");
            continue;
        }
        // Splits at the first "=", so a value may itself contain that sign.
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            problem("neither a [section], a comment nor a setting (key = value)");
            continue;
        }
        std::string value = line.substr(eq + 1);
        // A comment may follow a value after a blank: "interval_ms = 50000   ; the default".
        for (size_t i = 1; i < value.size(); ++i) {
            // The mark must follow a blank or tab: "a;b" stays whole, while " 50000   ; note" is
            // cut at the semicolon and later trimmed to "50000". There is no quoting, so a value
            // cannot contain a blank followed by ";" or "#".
            if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
                value.erase(i);
                break;
            }
        }
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const auto here = known.find(section);
        // An empty section name is not in the table either, so settings above the first header
        // arrive here, and only they still need a message.
        if (here == known.end()) {
            if (section.empty())
                problem(UnknownKeyProblem(section, key));
            continue; // its section was told already
        }
        if (std::find(here->second.begin(), here->second.end(), key) == here->second.end()) {
            problem(UnknownKeyProblem(section, key));
            continue;
        }
        // A key given twice keeps its last value. An empty value is stored too; LoadSettings
        // decides what it means.
        contents.values[section + "." + key] = Trim(value);
    }
    return contents;
}

// Number sets the accepted range: int by default, long long for sizes in bytes that may pass
// 2147483647.
template <typename Number = int>
Number ParsePositive(const std::string& text, const fs::path& file, const char* setting)
{
    Number value = 0;
    const auto* end = text.data() + text.size();
    // from_chars takes digits regardless of locale and accepts no leading blank or plus sign.
    // Comparing ptr with the end refuses trailing text: "120s" stops at the "s". A number too
    // large for the type comes back as an error, and zero and negative numbers fail the last test.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value <= 0)
        throw ConfigError(file.string() + ": " + setting + " deve ser um número inteiro positivo, não \"" + text +
                          "\"");
    return value;
}

} // namespace

fs::path ResolveRoot(const std::optional<fs::path>& rootOption)
{
    fs::path root(kDefaultRoot);
    // The option wins over VANTREL_ROOT, which wins over the built-in root. An empty option or
    // variable counts as not given, so it cannot turn the root into the current folder.
    if (rootOption && !rootOption->empty())
        root = *rootOption;
    else if (const char* env = std::getenv("VANTREL_ROOT"); env && *env)
        root = fs::path(env);
    return AbsolutePath(root);
}

// Checks only that the file is a regular one. ReadConfigurationLine is the variant that also tests
// owner and mode.
std::string ReadFirstLine(const fs::path& file)
{
    struct stat st
    {
    };
    const FileDescriptor fd = OpenRegularFile(file, kConfigurationFile, st);
    return FirstLineOf(ReadAll(fd, file, kConfigurationFile));
}

std::string ReadPasswordFile(const fs::path& file)
{
    // Opened once; every check is made on what was opened, so nothing can be swapped in between.
    struct stat st
    {
    };
    const FileDescriptor fd = OpenRegularFile(file, kPasswordFile, st);
    if (!OwnedByRootOrMe(st))
        throw ConfigError(std::string(kPasswordFile) + " " + file.string() +
                          " pertence a outro usuário e foi recusado (ele deve pertencer ao usuário que executa o "
                          "agente)");
    // Stricter than for the settings files: any permission for group or others is refused, reading
    // included. 0600 and 0400 pass, 0640 does not.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw ConfigError(
            std::string(kPasswordFile) + " " + file.string() +
            " pode ser lido ou alterado pelo grupo ou pelos outros usuários e foi recusado (proteja-o com chmod 600)");
    // Blanks around the password are kept, since they may be part of it; only the line break is
    // removed.
    return FirstLineOf(ReadAll(fd, file, kPasswordFile));
}

Settings LoadSettings(const fs::path& root)
{
    Settings settings;
    settings.root = root;
    const fs::path ini = FindPathIgnoringCase(root, fs::path("Config") / "vantrel.ini");
    std::map<std::string, std::string> values;
    std::error_code ec;
    // A missing vantrel.ini is not an error here: the defaults stand, and RequireRunSettings later
    // reports the missing host with advice on creating the file.
    if (fs::exists(ini, ec)) {
        IniContents contents = ReadIni(ini);
        values = std::move(contents.values);
        settings.problems = std::move(contents.problems);
    }

    // The host is taken over even when empty, for RequireRunSettings to refuse. For the settings
    // below, an empty value counts as not given and leaves the default.
    if (auto it = values.find("service.host"); it != values.end())
        settings.serviceHost = it->second;
    if (auto it = values.find("database.user"); it != values.end() && !it->second.empty())
        settings.dbUser = it->second;
    // The path and setting name are passed along only for the message, so the operator learns
    // which entry to correct.
    if (auto it = values.find("database.stall_timeout_s"); it != values.end() && !it->second.empty())
        settings.dbStallTimeoutS = ParsePositive(it->second, ini, "[database] stall_timeout_s");
    if (auto it = values.find("poll.interval_ms"); it != values.end() && !it->second.empty())
        settings.pollIntervalMs = ParsePositive(it->second, ini, "[poll] interval_ms");
    if (auto it = values.find("service.timeout_ms"); it != values.end() && !it->second.empty())
        settings.serviceTimeoutMs = ParsePositive(it->second, ini, "[service] timeout_ms");
    // Read as long long, so a limit of 4294967296 bytes is accepted where an int would overflow.
    if (auto it = values.find("service.max_answer_bytes"); it != values.end() && !it->second.empty())
        settings.maxAnswerBytes = ParsePositive<long long>(it->second, ini, "[service] max_answer_bytes");
    if (auto it = values.find("log.max_day_file_bytes"); it != values.end() && !it->second.empty())
        settings.maxDayFileBytes = ParsePositive<long long>(it->second, ini, "[log] max_day_file_bytes");
    if (auto it = values.find("database.password_file"); it != values.end() && !it->second.empty()) {
        fs::path file(it->second);
        // A relative name starts from the folder of vantrel.ini, not from the current folder:
        // "senha.txt" is looked for in Config.
        if (file.is_relative())
            file = ini.parent_path() / file;
        settings.dbPassword = ReadPasswordFile(file);
    } else if (const char* env = std::getenv("ISC_PASSWORD"); env) {
        // Reached only when no password file is named. It must come before the wipe below, and
        // since the variable is then removed, a second call in the same process would find no
        // password there.
        settings.dbPassword = env;
    }
    // The password is held by the agent from here on; no child process or library reads it there,
    // and its bytes in the environment block the process started with are wiped.
    if (char* env = std::getenv("ISC_PASSWORD"); env != nullptr)
        ::explicit_bzero(env, std::strlen(env));
    ::unsetenv("ISC_PASSWORD");
    return settings;
}

// Kept apart from LoadSettings, so settings can be loaded even when no service host is set. It
// changes nothing and throws ConfigError with the path of the file to edit.
void RequireRunSettings(const Settings& settings)
{
    if (Trim(settings.serviceHost).empty()) {
        // Shown in a window at start: in the operator's language.
        const fs::path ini = FindPathIgnoringCase(settings.root, fs::path("Config") / "vantrel.ini");
        std::error_code ec;
        // Tells a missing file from a missing entry, because the operator has to do something
        // different in each case.
        if (!fs::exists(ini, ec))
            throw ConfigError("O arquivo de configuração " + ini.string() +
                              " não existe. Crie-o a partir do modelo vantrel.ini.example e informe nele o "
                              "endereço do serviço ([service] host = nome ou endereço, com :porta quando não for 80).");
        throw ConfigError(ini.string() +
                          ": o endereço do serviço ([service] host) não está definido; informe-o (host = nome ou "
                          "endereço, com :porta quando não for 80).");
    }
    // The host is tested as it stands, untrimmed. An empty answer means it was accepted.
    if (const std::string problem = ServiceHostProblem(settings.serviceHost); !problem.empty()) {
        const fs::path ini = FindPathIgnoringCase(settings.root, fs::path("Config") / "vantrel.ini");
        throw ConfigError(ini.string() + ": o endereço do serviço ([service] host) foi recusado: " + problem);
    }
}

std::string ServiceHostProblem(const std::string& host)
{
    // These tests compare byte ranges instead of calling isalnum and its kin, so the result does
    // not depend on the locale.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    const auto isNameByte = [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    };
    const std::string kForm = "informe só o nome ou o endereço do servidor, com :porta quando não for 80";
    if (host.empty())
        return "está vazio; " + kForm;
    // The first pass covers the whole text, brackets and port included, and refuses the bytes that
    // would change the meaning of the URL the host is placed in. The shape is examined only
    // afterwards.
    for (const char c : host) {
        // Read as unsigned, bytes of accented letters lie above 0x7F and are not taken for control
        // characters. They are refused later as not belonging to a name.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F)
            return "contém espaços ou caracteres de controle; " + kForm;
        if (c == '@')
            return "contém \"@\" (usuário ou senha não são enviados pelo serviço, que usa HTTP sem criptografia); " +
                   kForm;
        if (c == '#' || c == '?' || c == '/' || c == '\\')
            return std::string("contém \"") + c + "\", que mudaria o endereço da requisição; " + kForm;
    }
    std::string_view name = host;
    std::string_view port;
    // front() needs at least one character, which the test for an empty host has ensured.
    if (name.front() == '[') {
        // For "[::1]:8080" the bracket closes at 4, the address between is "::1" and the rest is
        // ":8080". A close at 1 would be "[]", with no address in it.
        const std::size_t close = name.find(']');
        if (close == std::string_view::npos || close == 1 ||
            !std::all_of(name.begin() + 1, name.begin() + static_cast<std::ptrdiff_t>(close),
                         [&](char c) { return isHex(c) || c == ':' || c == '.'; }))
            return "não é um endereço IPv6 entre colchetes válido; " + kForm;
        const std::string_view rest = name.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return "tem caracteres depois do endereço; " + kForm;
        // With nothing after the bracket the port stays empty, which means the default. A colon
        // with nothing behind it is refused just below.
        port = rest.empty() ? rest : rest.substr(1);
        if (!rest.empty() && port.empty())
            return "tem \":\" sem porta; " + kForm;
        // Emptied because the address has been tested already; the name test further down is
        // skipped for the bracketed form.
        name = {};
    } else if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so "servidor:8080" gives "servidor" and "8080". An IPv6
        // address without brackets does not get through: "::1" leaves an empty name, and "fe80::1"
        // leaves ":1" as its port.
        port = name.substr(colon + 1);
        name = name.substr(0, colon);
        if (port.empty())
            return "tem \":\" sem porta; " + kForm;
    }
    if (!name.empty() || host.front() != '[') {
        // Also catches ":80", whose name is empty. A leading hyphen or dot is refused, but both
        // may stand further on.
        if (name.empty() || !std::all_of(name.begin(), name.end(), isNameByte) || name.front() == '-' ||
            name.front() == '.')
            return "não é um nome de servidor nem um endereço; " + kForm;
    }
    if (!port.empty()) {
        // Five digits at most, so stoi below sees no more than 99999 and cannot overflow or throw.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit))
            return "tem uma porta que não é um número de 1 a 65535; " + kForm;
        const int number = std::stoi(std::string(port));
        // The length test still lets through 0 and 65536 to 99999, which are not usable ports.
        if (number < 1 || number > 65535)
            return "tem uma porta que não é um número de 1 a 65535; " + kForm;
    }
    return {};
}

// Fills in only the paths; the database and service fields are left to ReadConfigurationFiles.
StartupConfig PathsUnder(const fs::path& root)
{
    StartupConfig config;
    config.configDir = FindPathIgnoringCase(root, "Config");
    config.tempDir = FindPathIgnoringCase(root, "TEMP");
    config.dayFileDir = FindPathIgnoringCase(root, "envio_ag_desp");
    // Searched for in the folder found above, so configDir must be set first. The two files below
    // likewise need tempDir, but their names are joined as written, without a search that ignores
    // letter case.
    config.groupFlagFile = FindPathIgnoringCase(config.configDir, "grupo_dravo.cfg");
    config.responseFile = config.tempDir / "vantrel.tmp";
    config.printFile = config.tempDir / "HIST.TEMP";
    return config;
}

void ReadConfigurationFiles(const Settings& settings, StartupConfig& config)
{
    std::error_code ec;
    // Must precede the reads below: ReadConfigurationLine tests the file alone and counts on the
    // folder having passed.
    CheckSettingsFolder(config.configDir);
    // Step 1 and 2: the database folder, with a separator appended unless it ends with one.
    const fs::path folderFile = FindPathIgnoringCase(config.configDir, "local_BD.CFG");
    std::string folder;
    // Without local_BD.CFG the database is expected in the install root itself.
    if (fs::exists(folderFile, ec))
        folder = ReadConfigurationLine(folderFile);
    else
        folder = settings.root.string();
    // Either kind of slash counts as an ending, since the path may be that of a Windows server. An
    // empty first line becomes the separator alone.
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        folder += kPathSeparator;
    config.databaseFolder = folder;

    // Step 3: a database server when IP.CFG is there, else the file opened in-process.
    const fs::path hostFile = FindPathIgnoringCase(config.configDir, "IP.CFG");
    if (fs::exists(hostFile, ec)) {
        const std::string host = ReadConfigurationLine(hostFile);
        // With the host "servidor" and the folder "/dados/" this gives
        // "servidor:/dados/DB_DESPACHANTE.GDB". The text for display leaves out the file name.
        config.databaseName = host + ":" + folder + kDatabaseFile;
        config.locationText = host + ":" + folder;
    } else {
        config.databaseName = folder + kDatabaseFile;
        config.locationText = folder;
    }

    // Step 4: the endpoint is chosen once; the group flag file is tested again per ficha later.
    config.groupModeAtStart = fs::exists(config.groupFlagFile, ec);
    config.endpoint =
        "http://" + settings.serviceHost + (config.groupModeAtStart ? kGroupEndpointPath : kPlainEndpointPath);
}

// Pads to at least five digits, with the sign in front and not counted: 42 gives "00042", -42
// gives "-00042", and 123456 stays whole.
std::string FormatSspRegistration(long long value)
{
    const bool negative = value < 0;
    // Subtracting in unsigned arithmetic also works for the smallest long long, whose positive
    // counterpart does not fit the signed type.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits = std::to_string(magnitude);
    if (digits.size() < 5)
        digits.insert(0, 5 - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

long long ParseSspRegistration(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    // Drops blanks and control characters at both ends. The cast keeps bytes above 0x7F from being
    // negative and so trimmed as well.
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    const std::string trimmed = text.substr(first, last - first);
    const auto value = regional::ParseInteger(trimmed);
    // Text that is not an integer throws instead of falling back to zero, and the message names
    // the database column to correct.
    if (!value)
        throw ConfigError("'" + trimmed + "' is not a valid integer value (CDEMPRESA.EMREGISTROSSP)");
    return *value;
}

} // namespace vantrel
