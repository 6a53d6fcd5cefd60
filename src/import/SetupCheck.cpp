/*
 * Checks an install root step by step and prints the outcome of each: settings, configuration
 * files, folders, a running agent, the engine's lock folder, the database, the company, other
 * agents and one poll of the service. A failure is reported and the run goes on; a step that needs
 * what an earlier one could not give is told as not checked. The order matters, because the lock
 * folder and the running agent decide whether the database may be opened at all, and the poll
 * needs the company read from it. The poll only asks for the count: no ficha is fetched or
 * confirmed.
 */
#include "import/SetupCheck.h"

#include "config/EngineLock.h"
#include "config/Settings.h"
#include "db/Database.h"
#include "files/InstanceLock.h"
#include "import/DeskDatabase.h"
#include "import/PollCycle.h"
#include "import/Startup.h"
#include "service/AnswerIndex.h"
#include "service/TransactionProtocol.h"
#include "text/DatePattern.h"
#include "text/ServiceText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vantrel
{

namespace
{

const char* const kSuccess = "000";

// A line for a terminal: every control byte (a carriage return would let a setting overwrite what
// the line says) and DEL written \xNN, as the day file writes them.
std::string Printable(std::string_view text)
{
    return EscapeControlBytes(text, LineBreaks::Escape);
}

// Writes the result lines and remembers whether one of them was not ok. The flag starts true and
// is only ever lowered, so a later success cannot hide an earlier failure.
class Report
{
public:
    explicit Report(std::ostream& out) : out_(out) {}
    void ok(const char* step, const std::string& detail) { out_ << step << ": ok: " << Printable(detail) << "\n"; }
    void failed(const char* step, const std::string& reason)
    {
        out_ << step << ": failed: " << Printable(reason) << "\n";
        allPassed_ = false;
    }
    // A step that could not be checked lowers the result just as a failed one does: otherwise the
    // command could exit with 0 while part of the setup is unknown.
    void skipped(const char* step, const std::string& reason)
    {
        out_ << step << ": not checked: " << Printable(reason) << "\n";
        allPassed_ = false;
    }
    void line(const std::string& text) { out_ << Printable(text) << "\n"; }
    bool allPassed() const { return allPassed_; }

private:
    std::ostream& out_;
    bool allPassed_ = true;
};

// The length of the well-formed UTF-8 sequence that starts text at i, or 0 when none does there
// (a stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The bounds of the second byte, narrowed below for four lead bytes: E0 and F0 raise the lower
    // bound against overlong forms, ED lowers the upper one against surrogates, F4 against code
    // points past U+10FFFF. E0 80 80, for example, fails because 80 is below A0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms of ASCII, so they are left to the last branch,
    // together with the continuation bytes 80-BF and F5-FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so that the second byte is read only when the text holds it: a
    // lone C3 at the end gives 0.
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

// An empty text counts as UTF-8. A length of 0 has to end the loop, since i would not move on.
bool IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// A message for a terminal, on one line. The agent's own texts are UTF-8 (the Portuguese ones
// shown in its windows among them) and stay as they are; anything else is Windows-1252 bytes of
// the service or the database, its Latin-1 part written as UTF-8. Each run of line breaks becomes
// "; " (the engine's messages span several lines); other control characters, and the code page's
// 0x80-0x9F range, become '?'.
std::string ForTerminal(const std::string& bytes)
{
    // Decided once for the whole text: a single malformed sequence makes every byte of it be read
    // as Windows-1252, so the two encodings are never mixed within a message.
    const bool utf8 = IsUtf8(bytes);
    std::string out;
    bool lineBreak = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Not 0 here: IsUtf8 has walked the same sequences from the same start, so the loop moves
        // on at each turn.
        const std::size_t length = utf8 ? Utf8SequenceAt(bytes, i) : 1;
        if (c == '\n' || c == '\r') {
            lineBreak = true;
            ++i;
            continue;
        }
        // A run of breaks is written only once more text follows, so breaks at the start and the
        // end vanish: "a\r\n\r\nb\n" becomes "a; b".
        if (lineBreak && !out.empty())
            out += "; ";
        lineBreak = false;
        // The C1 controls: a byte of the range in Windows-1252, U+0080-U+009F in UTF-8.
        const bool c1 = utf8 ? c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0 : c >= 0x80 && c < 0xA0;
        // A C1 control takes two bytes in UTF-8, but i moves on by the whole sequence, so it gives
        // a single '?'.
        if (c < 0x20 || c == 0x7F || c1) {
            out += '?';
        } else if (utf8 || c < 0x80) {
            out.append(bytes, i, length);
        } else {
            // Only A0-FF get here, and those bytes equal their code points, so two UTF-8 bytes
            // hold them: E7 gives C0 | 3 = C3 and 80 | 27 = A7.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        i += length;
    }
    return out;
}

// Cuts spaces and control bytes from both ends. The bytes are compared as unsigned char, because
// accented letters would be negative as a signed char and be cut too. In a blank text first stands
// at the end and last at the beginning, which gives an empty result.
std::string Trim(const std::string& s)
{
    const auto first = std::find_if(s.begin(), s.end(), [](unsigned char c) { return c > ' '; });
    const auto last = std::find_if(s.rbegin(), s.rend(), [](unsigned char c) { return c > ' '; }).base();
    return first < last ? std::string(first, last) : std::string();
}

// Why this user cannot reach path with the access mode asked (access(2)); empty when it can, or
// when the path does not exist (that is told elsewhere).
std::string OutOfReach(const fs::path& path, int mode)
{
    if (::access(path.c_str(), mode) == 0 || errno == ENOENT)
        return {};
    return std::string(mode & W_OK ? "not writable" : "not readable") + " by this user (" + std::strerror(errno) + ")";
}

// The group that shares the root: TEMP's, else envio_ag_desp's, as prepare-root --group makes them.
std::string RootGroupName(const StartupConfig& config)
{
    // A folder names the group only when that group may read, write and search it: mode 2770 does,
    // 0750 does not. A folder that cannot be examined, or whose group ID has no name, leaves the
    // answer to the next one.
    for (const fs::path& folder : {config.tempDir, config.dayFileDir}) {
        struct stat st
        {
        };
        if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IRWXG) == S_IRWXG) {
            if (const group* entry = ::getgrgid(st.st_gid))
                return entry->gr_name;
        }
    }
    // Without a shared folder the remedies still show the whole command, with GROUP where the
    // operator has to put a group's name.
    return "GROUP";
}

// Only words the advice; the check itself runs none of these commands.
std::string LockFolderRemedy(const fs::path& root, const StartupConfig& config)
{
    const std::string group = RootGroupName(config);
    return "the embedded engine keeps its locks there, so the operators of this root need a folder of their own: "
           "as root, run `prepare-root --group " +
           group + " " + root.string() + "` (it makes " + (root / kRootEngineLockFolder).string() + ", group " + group +
           ", mode 2770) and make this user a member of " + group;
}

// Makes sense only for the embedded engine, where databaseName is the path of a local file.
// RunSetupCheck asks for it only in that case.
std::string DatabaseFileRemedy(const StartupConfig& config)
{
    const std::string group = RootGroupName(config);
    return "the embedded engine opens the database file as this user: as root, `chgrp " + group + " " +
           config.databaseName + " && chmod 0660 " + config.databaseName + "`, its folder searchable by " + group +
           ", and make this user a member of " + group;
}

// The folders the agent writes, and today's day file, which it reads at start and replaces.
void CheckWritable(const fs::path& root, const StartupConfig& config, Report& report)
{
    const std::string group = RootGroupName(config);
    const std::string remedy = "; as root, run `prepare-root --group " + group + " " + root.string() +
                               "` (it makes the folder " + group +
                               "'s, mode 2770, TEMP 3770) and make this user a "
                               "member of " +
                               group;
    // Problems are gathered before anything is reported, so one run names them all and the remedy
    // is given once.
    std::string problems;
    const auto add = [&](const std::string& problem) { problems += (problems.empty() ? "" : "; ") + problem; };
    // Making or replacing a file in a folder takes both write and search permission on it, hence
    // W_OK with X_OK. A missing folder is told apart, because the agent will not make it.
    for (const fs::path& folder : {config.tempDir, config.dayFileDir}) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            add(folder.string() + " does not exist (the agent does not make it)");
        else if (::access(folder.c_str(), W_OK | X_OK) != 0)
            add(folder.string() + ": not writable by this user (" + std::strerror(errno) + ")");
    }
    const fs::path day = config.dayFileDir / DayFileName(Now());
    // A day file that does not exist is no problem, as the day may have no line yet. One that
    // exists but cannot be read is.
    if (::access(day.c_str(), R_OK) != 0 && errno != ENOENT)
        add(day.string() + " (today's day file): not readable by this user (" + std::strerror(errno) +
            "); the agent would set it aside and start the day's log anew");
    if (problems.empty())
        report.ok("folders", config.tempDir.string() + " and " + config.dayFileDir.string() + " writable");
    else
        report.failed("folders", problems + remedy);
}

// The version is only a detail of the database line: a DbError raised by this query becomes a
// text, so that it does not fail a database that did open.
std::string EngineVersion(db::Session& session)
{
    try {
        db::Query query(session);
        query.setSql("SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
        query.open();
        const std::string version = query.isEmpty() ? std::string() : query.field(0).asText();
        query.close();
        return version.empty() ? "version not reported" : "Firebird " + version;
    } catch (const db::DbError&) {
        // Servers before Firebird 2.1 have no ENGINE_VERSION.
        return "version not reported";
    }
}

// The company as start-up reads it; the reason when it cannot be used.
std::optional<CompanyIdentity> ReadCompany(db::Session& session, Report& report)
{
    // Each way out without a company has already reported its reason, so the caller has nothing to
    // add about this step when it gets nullopt.
    db::Query query(session);
    query.setSql("SELECT EMCPF_CNPJ,EMREGISTROSSP FROM CDEMPRESA");
    query.open();
    if (query.isEmpty()) {
        report.failed("company", "CDEMPRESA has no row; the agent would stop at start (\"Empresa n\xC3\xA3o "
                                 "cadastrada no sistema Despachante\")");
        return std::nullopt;
    }
    // Trimmed before the test, so that a registration of blanks is told as empty and not as one
    // that cannot be parsed.
    const std::string registration = Trim(query.field("EMREGISTROSSP").asText());
    if (registration.empty()) {
        report.failed("company", "EMREGISTROSSP is empty; the agent would stop at start (\"SSP n\xC3\xA3o informado "
                                 "ao cadastrar empresa\")");
        return std::nullopt;
    }
    CompanyIdentity company;
    // Left untrimmed: this same text goes out in the poll and is compared with the service's echo.
    company.cpfCnpj = query.field("EMCPF_CNPJ").asText();
    try {
        // Parsed and formatted again, so that the registration has the one form that is posted and
        // that the echo has to match exactly.
        company.ssp = FormatSspRegistration(ParseSspRegistration(registration));
    } catch (const std::exception& e) {
        report.failed("company", ForTerminal(e.what()));
        return std::nullopt;
    }
    query.close();
    report.ok("company", "SSP registration " + company.ssp + ", CPF/CNPJ " + ForTerminal(company.cpfCnpj));
    return company;
}

// Agents of other desks attached to the same database, as far as the engine shows them (a user
// other than SYSDBA or the owner sees only its own attachments), and whether one imports now: the
// import lock is tried and at once let go, which writes nothing.
void CheckOtherAgents(db::Session& session, Report& report)
{
    std::vector<std::string> agents;
    try {
        db::Query query(session);
        query.setSql("SELECT MON$REMOTE_HOST, MON$REMOTE_ADDRESS, MON$REMOTE_PID, MON$REMOTE_PROCESS "
                     "FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
        query.open();
        // The open query already stands on its first row, so next() is called only after a row has
        // been dealt with; a row passed over by continue reaches it too.
        for (bool row = !query.isEmpty(); row; row = query.next()) {
            const std::string process = Trim(query.field(3).asText());
            // The engine may give the program's full path, and only its last part is compared:
            // /opt/x/vantrel counts as vantrel.
            const std::string name = fs::path(process).filename().string();
            if (name != "vantrel")
                continue;
            std::string host = Trim(query.field(0).asText());
            const std::string address = Trim(query.field(1).asText());
            // With neither host nor address the agent is told as on this machine; with the address
            // alone that stands for the host; with both the line reads "desk (address)".
            if (host.empty())
                host = address.empty() ? std::string("this machine") : address;
            else if (!address.empty())
                host += " (" + address + ")";
            agents.push_back(ForTerminal(host) + ", process " + query.field(2).asText());
        }
        query.close();
    } catch (const db::DbError&) {
        // Servers before Firebird 2.1 have no monitoring tables: the lock still tells.
    }
    bool importing = false;
    try {
        // A refused reservation is taken as an import under way, whether or not the list above
        // shows its agent. The release follows at once, because an agent whose cycle met this hold
        // would pass that cycle without polling.
        importing = !session.tryReserve(db::DeskDatabase::kImportLockTable);
        session.releaseReservation();
    } catch (const std::exception& e) {
        report.failed("other agents", ForTerminal(e.what()));
        return;
    }
    const std::string holds = std::string(" (it holds ") + db::DeskDatabase::kImportLockTable + " reserved)";
    std::string detail;
    if (agents.empty()) {
        detail = importing ? "another agent imports into this database now" + holds +
                                 "; the engine shows this user no other attachment"
                           : std::string("no other agent is attached to this database");
    } else {
        detail = std::to_string(agents.size()) + " other agent(s) attached to this database:";
        for (std::size_t i = 0; i < agents.size(); ++i)
            detail += (i ? "; " : " ") + agents[i];
        detail += importing ? "; one of them imports now" + holds : std::string("; none imports now");
    }
    // Other agents are no failure, even while one imports: an agent that finds the import lock
    // taken passes its cycle and tries again at the next.
    report.ok("other agents", detail);
}

// Sends the request a cycle begins with and applies the same tests to the answer, but one by one,
// so that the report can name the value that would stop the cycle.
void Poll(const Settings& settings, const StartupConfig& config, const CompanyIdentity& company, Report& report)
{
    // Connecting gets the configured timeout, capped at kMaxServiceConnectTimeoutMs; the second
    // value keeps the configured one uncapped.
    const HttpTimeouts timeouts{std::min(settings.serviceTimeoutMs, kMaxServiceConnectTimeoutMs),
                                settings.serviceTimeoutMs};
    std::string body;
    try {
        HttpTransport transport(config.endpoint, timeouts);
        body = transport.PostTransaction({"CODIGO_TR=200", "SSP=" + company.ssp, "CPF_CNPJ=" + company.cpfCnpj});
    } catch (const std::exception& e) {
        report.failed("service", config.endpoint + ": " + e.what() +
                                     " (the agent would run its connectivity check "
                                     "and close)");
        return;
    }
    // Read straight from the body, without the response file a cycle goes through, so the file of
    // an agent running on the same root is left alone.
    const AnswerIndex answer(body);
    const std::string result = answer.Lookup(Key("CODIGO_RETORNO"));
    const std::string echoTr = answer.Lookup(Key("CODIGO_TR"));
    const std::string echoSsp = answer.Lookup(Key("SSP"));
    const std::string echoCpf = answer.Lookup(Key("CPF_CNPJ"));
    const std::string where = config.endpoint + " answered ";
    // Looked at before the echoes, so that a refusal is told with the service's own description
    // and not as a mismatch of the echoed fields.
    if (result != kSuccess) {
        report.failed("service", where + "CODIGO_RETORNO " + ForTerminal(result.empty() ? "(none)" : result) + ": " +
                                     ForTerminal(answer.Lookup(Key("DESCRICAO_RETORNO"))));
        return;
    }
    // A cycle returns without a word about the cause when one of the three echoes differs, which
    // is why each gets a reason of its own here.
    if (echoTr != "200") {
        report.failed("service", where + "CODIGO_TR " + ForTerminal(echoTr) + ", not 200; nothing would be fetched");
        return;
    }
    if (echoSsp != company.ssp) {
        report.failed("service",
                      where + "SSP " + ForTerminal(echoSsp) + ", not " + company.ssp + "; nothing would be fetched");
        return;
    }
    if (echoCpf != company.cpfCnpj) {
        report.failed("service", where + "CPF_CNPJ " + ForTerminal(echoCpf) + ", not " + ForTerminal(company.cpfCnpj) +
                                     "; nothing would be fetched");
        return;
    }
    const std::string countText = answer.Lookup(Key("QUANTIDADE_PROC"));
    try {
        // A count that is no integer makes ParsePollCount throw and fails the step. A negative one
        // is told as none waiting: "-3" gives 0.
        const int count = countText == "0" ? 0 : ParsePollCount(countText);
        report.ok("service", where + "CODIGO_RETORNO 000; " + std::to_string(std::max(count, 0)) + " ficha(s) waiting");
    } catch (const std::exception& e) {
        report.failed("service", where + ForTerminal(e.what()));
    }
}

} // namespace

// Returns 0 when every reported step passed, otherwise 1. What later steps may rely on is carried
// in settingsRead, configRead, agentUnknown, opened and company; each is set only once its step
// has got that far.
int RunSetupCheck(const std::filesystem::path& root, std::ostream& out)
{
    Report report(out);
    report.line("Checking the install root " + root.string());

    Settings settings;
    bool settingsRead = false;
    try {
        settings = LoadSettings(root);
        settingsRead = true;
        std::vector<std::string> problems = settings.problems;
        try {
            // Reports by throwing; its message joins the problems LoadSettings collected, so both
            // kinds stand in the one line.
            RequireRunSettings(settings);
        } catch (const std::exception& e) {
            problems.emplace_back(e.what());
        }
        if (problems.empty()) {
            // Tells only whether a password is set; the password itself must not reach the output.
            report.ok("settings", "service host " + settings.serviceHost + ", database user " + settings.dbUser + ", " +
                                      (settings.dbPassword.empty() ? "no password" : "a password is set"));
        } else {
            std::string reasons;
            for (const auto& problem : problems)
                reasons += (reasons.empty() ? "" : "; ") + problem;
            report.failed("settings", ForTerminal(reasons));
        }
    } catch (const std::exception& e) {
        report.failed("settings", ForTerminal(e.what()));
    }
    // Set after the attempt, since LoadSettings replaces the whole object, and also when it threw
    // and left the defaults.
    settings.root = root;
    // Two flags, because a blank host and a refused one give different reasons when the service
    // step is passed over.
    const bool hostGiven = !Trim(settings.serviceHost).empty();
    // A host the agent refuses gives no endpoint: nothing is posted to it.
    const bool hostKnown = hostGiven && ServiceHostProblem(settings.serviceHost).empty();
    const std::string noHost = hostGiven ? "the service host is refused (see settings)" : "no service host";

    // The paths follow from the root alone, so the folders and the agent's lock can be checked
    // even when the configuration files cannot be read.
    StartupConfig config = PathsUnder(root);
    bool configRead = false;
    if (!settingsRead) {
        report.skipped("configuration files", "the settings cannot be read");
    } else {
        try {
            ReadConfigurationFiles(settings, config);
            configRead = true;
            report.ok("configuration files",
                      "database " + ForTerminal(config.databaseName) +
                          (hostKnown ? ", endpoint " + config.endpoint : ", no endpoint: " + noHost) +
                          (config.groupModeAtStart ? " (group mode)" : ""));
        } catch (const std::exception& e) {
            report.failed("configuration files", ForTerminal(e.what()));
        }
    }

    CheckWritable(root, config, report);

    bool agentRuns = false;
    bool agentUnknown = false;
    try {
        agentRuns = AgentHoldsLock(config.tempDir);
        report.ok("agent", agentRuns
                               ? "an agent runs on this root (it holds the lock on " + config.tempDir.string() + ")"
                               : std::string("no agent runs on this root"));
    } catch (const std::exception& e) {
        report.failed("agent", std::string(e.what()) + "; cannot tell whether an agent runs, so the database is "
                                                       "left alone");
        // After a throw agentRuns is still false, which must not be taken for "no agent": this
        // flag keeps the embedded engine away from the database below.
        agentUnknown = true;
    }

    // Also false when the configuration files were not read: which engine would open the database
    // is then unknown, and the lock folder step is left out.
    const bool embedded = configRead && !OpensThroughServer(config.databaseName);
    std::optional<EngineLockFolder> engineLocks;
    if (embedded) {
        try {
            engineLocks = ChooseEngineLockFolder(root, LockFolderUse::AsItStands);
            // Has to come before the connect below, so that the embedded engine works with the
            // folder this step reports on.
            UseEngineLockFolder(*engineLocks);
            const fs::path folder = EffectiveLockFolder(*engineLocks);
            // Says who chose the folder: the environment variable, the root, or the engine by
            // default. In the last case the note tells why.
            const std::string which = engineLocks->source == EngineLockFolder::Source::Environment
                                          ? "set by " + std::string(kEngineLockVariable)
                                      : engineLocks->source == EngineLockFolder::Source::Root
                                          ? "the root's"
                                          : "the engine's own: " + engineLocks->note + "; the agent makes it at start";
            const std::vector<std::string> unusable = UnusableLockFiles(folder);
            // The folder comes before its files: while this user cannot get into it, mending the
            // files alone would not help.
            if (const std::string reach = OutOfReach(folder, W_OK | X_OK); !reach.empty()) {
                report.failed("engine locks",
                              folder.string() + " (" + which + "): " + reach + "; " + LockFolderRemedy(root, config));
            } else if (!unusable.empty()) {
                std::string files;
                for (const std::string& file : unusable)
                    files += (files.empty() ? "" : ", ") + file;
                const std::string group = RootGroupName(config);
                report.failed("engine locks",
                              folder.string() + " (" + which + "): not readable and writable by this user: " + files +
                                  "; every agent of this user would fail to open the database (an engine run as "
                                  "root made them so). With no agent running on this root, as root: `chgrp " +
                                  group + " " + folder.string() + "/* && chmod 0660 " + folder.string() +
                                  "/*` (or remove them), and never run the agent or --check as root on it");
            } else {
                report.ok("engine locks", folder.string() + " (" + which + ")");
            }
        } catch (const std::exception& e) {
            report.failed("engine locks", e.what());
        }
    }

    std::optional<CompanyIdentity> company;
    bool opened = false;
    // The reasons not to open the database come first, and the connect stands only in the last
    // branch: with the embedded engine, opening is not a mere look, as it takes the database file
    // and may make lock files. A database behind a server skips these guards and is opened even
    // while an agent runs.
    if (!configRead) {
        report.skipped("database",
                       settingsRead ? "the configuration files cannot be read" : "the settings cannot be read");
    } else if (embedded && engineLocks && RootWouldLockGroupOut(*engineLocks)) {
        report.skipped("database", "run as root, the embedded engine would make the lock files in " +
                                       engineLocks->folder.string() +
                                       " the firebird user's and lock the operators out; run --check as an operator");
    } else if (agentUnknown && !OpensThroughServer(config.databaseName)) {
        report.skipped("database", "cannot tell whether an agent runs on this root, and the embedded engine would "
                                   "take " +
                                       ForTerminal(config.databaseName) + " from it");
    } else if (agentRuns && !OpensThroughServer(config.databaseName)) {
        report.skipped("database", ForTerminal(config.databaseName) +
                                       " is held by the running agent (embedded engine); stop the agent to check it");
    } else if (const std::string reach = embedded ? OutOfReach(config.databaseName, R_OK | W_OK) : std::string();
               !reach.empty()) {
        // The engine would open a file it cannot write read-only, and the first ficha would fail.
        report.failed("database", ForTerminal(config.databaseName) + ": " + reach + "; " + DatabaseFileRemedy(config));
    } else {
        db::Session session(db::ConnectionSettings{config.databaseName, settings.dbUser, settings.dbPassword});
        try {
            session.connect();
            // Set as soon as the connect has returned: from here on the company can be read and
            // the session has to be closed, whatever becomes of the line reported next.
            opened = true;
            report.ok("database",
                      ForTerminal(config.databaseName) + " opened (" + EngineVersion(session) + ", " +
                          (OpensThroughServer(config.databaseName) ? "through its server" : "embedded engine") + ")");
        } catch (const std::exception& e) {
            std::string remedy;
            // The advice on the lock folder is added only when this user really cannot use that
            // folder; otherwise the engine's message stands alone.
            if (embedded && engineLocks && !OutOfReach(EffectiveLockFolder(*engineLocks), W_OK | X_OK).empty())
                remedy = "; " + LockFolderRemedy(root, config);
            report.failed("database", ForTerminal(config.databaseName) + ": " + ForTerminal(e.what()) + remedy);
        }
        if (opened) {
            // Caught here, so that a failed company query still lets the other agents be checked
            // and the session be closed.
            try {
                company = ReadCompany(session, report);
            } catch (const std::exception& e) {
                report.failed("company", ForTerminal(e.what()));
            }
            CheckOtherAgents(session, report);
            try {
                // The attachment is given up before the service is polled, so a slow answer does
                // not keep it open. When that fails the session is dropped instead, and no step
                // fails for it, as everything needed has been read.
                session.disconnect();
            } catch (const std::exception&) {
                session.reset();
            }
        }
    }
    // Covers both a database that was passed over and one that failed to open; its own line has
    // told which.
    if (!opened)
        report.skipped("company", "the company is read from the database");

    // A missing company is told before a missing host, so a setup lacking both shows only the
    // first reason on this line.
    if (!company)
        report.skipped("service", "the poll needs the company's SSP registration and CPF/CNPJ from the database");
    else if (!hostKnown)
        report.skipped("service", noHost);
    else
        Poll(settings, config, *company, report);

    out << (report.allPassed() ? "All steps passed.\n" : "Not every step passed.\n");
    return report.allPassed() ? 0 : 1;
}

int RunSetupCheckCommand(const std::optional<std::filesystem::path>& rootOption)
{
    // Blocked signals are inherited across threads and exec, and the check has no stop flag of its
    // own: with these two blocked, Ctrl+C would do nothing during a slow connect or poll.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return RunSetupCheck(ResolveRoot(rootOption), std::cout);
}

} // namespace vantrel
