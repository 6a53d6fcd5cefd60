// One install root shared by two operators of the office, as the package lays it out
// (packaging/prepare-root --group): two real users of one group run the real agent one after the
// other. Each agent takes over the day file the other wrote; neither user can make the other's
// agent read or write a file it did not mean to: not by a link planted at today's day file, not by
// links raced in at TEMP/vantrel.tmp, not by editing the settings, not by a link put in the root in
// place of a folder. The embedded engine's own lock folder, /tmp/firebird, belongs to the firebird
// user (0770) as a Firebird server or an engine run as root leaves it: the operators' agents keep
// their locks in the root's firebird-lock folder instead. Needs root (useradd); skipped otherwise.
// The users and the group are removed at the end.

#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/Faults.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

constexpr int kPollIntervalMs = 300;
constexpr auto kAgentTimeout = 60s;
const char* const kSecret = "B-ONLY: senha do session 4711";
const char* const kProfile = "echo profile of operator B\n";
const char* const kCompleted = "Transa\xE7\xE3o Completa";

RunAs User(const std::string& name)
{
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr)
        throw std::runtime_error("no user " + name);
    return RunAs{name, entry->pw_uid, entry->pw_gid};
}

// Runs what as the user in a child process; its result (an errno, 0 for success).
int AsUser(const RunAs& user, const std::function<int()>& what)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(user.gid) != 0 || ::initgroups(user.user.c_str(), user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(250);
        ::_exit(what());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ErrnoOf(int result)
{
    return result < 0 ? errno : 0;
}

mode_t ModeOf(const fs::path& file)
{
    struct stat st
    {
    };
    return ::lstat(file.c_str(), &st) == 0 ? st.st_mode : 0;
}

uid_t OwnerOf(const fs::path& file)
{
    struct stat st
    {
    };
    return ::lstat(file.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Every regular file under the folder holding the text (by name), for the message of a failure.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink() &&
            ReadFileBytes(entry.path()).find(text) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// The engine's default lock folder as a Firebird server leaves it: the firebird user's, 0770, out of
// every operator's reach. Put back as it was at the end.
class EngineDefaultLockFolderOfFirebird
{
public:
    EngineDefaultLockFolderOfFirebird()
    {
        const passwd* firebird = ::getpwnam("firebird");
        const passwd* owner = firebird != nullptr ? firebird : ::getpwnam("nobody");
        if (owner == nullptr)
            throw std::runtime_error("neither a firebird nor a nobody user to own " + folder_.string());
        existed_ = ::lstat(folder_.c_str(), &before_) == 0;
        if (!existed_ && ::mkdir(folder_.c_str(), 0770) != 0)
            throw std::runtime_error("cannot make " + folder_.string());
        if (::lchown(folder_.c_str(), owner->pw_uid, owner->pw_gid) != 0 || ::chmod(folder_.c_str(), 0770) != 0)
            throw std::runtime_error("cannot give " + folder_.string() + " to " + owner->pw_name);
    }
    ~EngineDefaultLockFolderOfFirebird()
    {
        if (!existed_) {
            ::rmdir(folder_.c_str()); // only when no engine has put its files there meanwhile
            return;
        }
        ::lchown(folder_.c_str(), before_.st_uid, before_.st_gid);
        ::chmod(folder_.c_str(), before_.st_mode & 07777);
    }
    EngineDefaultLockFolderOfFirebird(const EngineDefaultLockFolderOfFirebird&) = delete;
    EngineDefaultLockFolderOfFirebird& operator=(const EngineDefaultLockFolderOfFirebird&) = delete;

private:
    const fs::path folder_{"/tmp/firebird"};
    struct stat before_
    {
    };
    bool existed_ = false;
};

class SharedRoot : public ::testing::Test
{
protected:
    std::string group;
    std::string userA;
    std::string userB;
    fs::path base;
    fs::path root;
    fs::path homeB;
    std::unique_ptr<TestDatabase> database;
    TempDir fichas;
    std::unique_ptr<SimService> sim;
    std::vector<std::string> env;
    std::unique_ptr<EngineDefaultLockFolderOfFirebird> engineDefault;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: it creates two users and a group (useradd, groupadd)";
        const std::string tag = std::to_string(::getpid() % 100000);
        group = "vtsg" + tag;
        userA = "vtsa" + tag;
        userB = "vtsb" + tag;
        ASSERT_EQ(System("groupadd " + group), 0);
        ASSERT_EQ(System("useradd -M -N -g " + group + " -s /usr/sbin/nologin " + userA), 0);
        ASSERT_EQ(System("useradd -M -N -g " + group + " -s /usr/sbin/nologin " + userB), 0);

        // Under /tmp, where every user may pass.
        char pattern[] = "/tmp/vantrel-shared-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        root = base / "root";
        ASSERT_EQ(System(std::string(VANTREL_SOURCE_DIR) + "/packaging/prepare-root --group " + group + " --example " +
                         VANTREL_SOURCE_DIR + "/packaging/vantrel.ini.example " + root.string()),
                  0);

        database = std::make_unique<TestDatabase>(root / "DB_DESPACHANTE.GDB");
        SeedCompany(*database);
        // The desk database is the group's, as the desk system's installation has it.
        ASSERT_EQ(System("chgrp " + group + " " + (root / "DB_DESPACHANTE.GDB").string() + " && chmod 0660 " +
                         (root / "DB_DESPACHANTE.GDB").string()),
                  0);
        engineDefault = std::make_unique<EngineDefaultLockFolderOfFirebird>();
        // Whatever the test's own environment says, the agents choose their lock folder themselves.
        env = {"FIREBIRD_LOCK"};

        // Operator B's own files: a secret only B may read, and B's shell profile.
        homeB = base / "home-b";
        fs::create_directory(homeB);
        WriteFileBytes(homeB / "secret.txt", kSecret);
        WriteFileBytes(homeB / ".bashrc", kProfile);
        const RunAs b = User(userB);
        ASSERT_EQ(::chown(homeB.c_str(), b.uid, b.gid), 0);
        ASSERT_EQ(::chmod(homeB.c_str(), 0700), 0);
        for (const char* name : {"secret.txt", ".bashrc"}) {
            ASSERT_EQ(::chown((homeB / name).c_str(), b.uid, b.gid), 0);
            ASSERT_EQ(::chmod((homeB / name).c_str(), 0600), 0);
        }

        SimService::Options options;
        options.fichasDir = fichas.path();
        sim = std::make_unique<SimService>(options);
        // The settings as root writes them: only root can change them.
        WriteFileBytes(root / "Config" / "vantrel.ini", "[service]\nhost=" + sim->host() + "\n[poll]\ninterval_ms=" +
                                                            std::to_string(kPollIntervalMs) + "\n");
    }

    void TearDown() override
    {
        sim.reset();
        database.reset();
        engineDefault.reset();
        if (!base.empty()) {
            std::error_code ignored;
            fs::remove_all(base, ignored);
        }
        if (!userA.empty()) {
            System("userdel " + userA + " 2>/dev/null");
            System("userdel " + userB + " 2>/dev/null");
            System("groupdel " + group + " 2>/dev/null");
        }
    }

    void AddFicha(const std::string& number)
    {
        WriteFileBytes(fichas / (number + ".ficha"), SimpleFicha("CHASSIS" + number, number + "0000", "PLA" + number));
    }
    bool IsConfirmed(const std::string& ficha) const
    {
        const auto list = StateList(sim->state(), "confirmed");
        return std::find(list.begin(), list.end(), ficha) != list.end();
    }
    fs::path DayFile() const { return root / "envio_ag_desp" / DayFileName(Now()); }

    // Runs the agent as the user until the ficha is confirmed, then ends it in order.
    void RunUntilConfirmed(const std::string& user, const std::string& ficha, mode_t umask = 022)
    {
        RunAs as = User(user);
        as.umask = umask;
        AgentProcess agent(root, env, {}, &as);
        ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed(ficha); }, kAgentTimeout))
            << user << ": " << agent.stderrText();
        EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
    }
};

TEST_F(SharedRoot, EachOperatorTakesOverTheDayFileAndNoneCanReachAnother)
{
    const RunAs a = User(userA);
    const RunAs b = User(userB);

    // A's agent imports a ficha; its day file is A's, readable by the group and nobody else.
    AddFicha("7001");
    RunUntilConfirmed(userA, "7001");
    // The engine's own lock folder was out of A's reach; A's engine kept its locks in the root's
    // folder, which prepare-root made the group's.
    EXPECT_EQ(AsUser(a, [] { return ErrnoOf(::access("/tmp/firebird", W_OK | X_OK)); }), EACCES);
    EXPECT_EQ(ModeOf(root / "firebird-lock") & 07777, 02770u);
    EXPECT_FALSE(fs::is_empty(root / "firebird-lock"));
    ASSERT_TRUE(fs::exists(DayFile()));
    EXPECT_EQ(OwnerOf(DayFile()), a.uid);
    EXPECT_EQ(ModeOf(DayFile()) & 07777, 0640u);

    // B's agent takes it over: A's line stays, B's follows; the file is B's now. While its fetch is
    // held, the response file in TEMP is B's alone.
    AddFicha("7002");
    sim->control("fault=slow:2000&code=250");
    {
        const size_t fetched = sim->fichas("250").size();
        AgentProcess agent(root, env, {}, &b);
        ASSERT_TRUE(agent.waitFor([&] { return sim->fichas("250").size() > fetched; }, kAgentTimeout))
            << agent.stderrText();
        EXPECT_EQ(ModeOf(root / "TEMP" / "vantrel.tmp") & 07777, 0600u);
        // No core dumps: the kernel then gives the agent's /proc files to root, not to B.
        struct stat proc
        {
        };
        ASSERT_EQ(::stat(("/proc/" + std::to_string(agent.pid()) + "/environ").c_str(), &proc), 0);
        EXPECT_EQ(proc.st_uid, 0u) << "the agent can dump core";
        EXPECT_EQ(OwnerOf(root / "TEMP" / "vantrel.tmp"), b.uid);
        ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("7002"); }, kAgentTimeout)) << agent.stderrText();
        EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
    }
    const std::string taken = ReadFileBytes(DayFile());
    EXPECT_NE(taken.find("Ficha nro.: 7001"), std::string::npos) << taken;
    EXPECT_NE(taken.find("Ficha nro.: 7002"), std::string::npos) << taken;
    EXPECT_EQ(OwnerOf(DayFile()), b.uid);
    EXPECT_EQ(ModeOf(DayFile()) & 07777, 0640u);

    // A cannot change the settings: not in place, not by a file put beside or over them.
    const fs::path ini = root / "Config" / "vantrel.ini";
    EXPECT_EQ(AsUser(a, [&] { return ErrnoOf(::open(ini.c_str(), O_WRONLY | O_APPEND)); }), EACCES);
    EXPECT_EQ(AsUser(a, [&] { return ErrnoOf(::open((root / "Config" / "x").c_str(), O_WRONLY | O_CREAT, 0644)); }),
              EACCES);
    EXPECT_EQ(AsUser(a, [&] { return ErrnoOf(::unlink(ini.c_str())); }), EACCES);

    // A plants a link to B's secret at today's day file, and keeps racing links to B's profile in
    // at TEMP/vantrel.tmp while B's agent runs its cycles.
    ASSERT_EQ(AsUser(a,
                     [&] {
                         ::unlink(DayFile().c_str());
                         return ErrnoOf(::symlink((homeB / "secret.txt").c_str(), DayFile().c_str()));
                     }),
              0);
    const fs::path response = root / "TEMP" / "vantrel.tmp";
    const pid_t racer = ::fork();
    if (racer == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgid(a.gid) != 0 || ::initgroups(a.user.c_str(), a.gid) != 0 || ::setuid(a.uid) != 0)
            ::_exit(250);
        for (;;) {
            ::unlink(response.c_str());
            if (::symlink((homeB / ".bashrc").c_str(), response.c_str()) != 0)
                continue; // the agent's own file came first: tried again
        }
    }
    AddFicha("7003");
    std::string errB;
    {
        AgentProcess agent(root, env, {}, &b);
        const int polls = StateCount(sim->state(), "code-200");
        EXPECT_TRUE(agent.waitFor([&] { return StateCount(sim->state(), "code-200") >= polls + 5; }, kAgentTimeout))
            << agent.stderrText();
        ::kill(racer, SIGKILL);
        ::waitpid(racer, nullptr, 0);
        EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
        errB = agent.stderrText();
    }
    EXPECT_NE(errB.find("is a symbolic link; not read"), std::string::npos) << errB;
    // The links raced in never made a ficha fail: the answer is written under a name nobody knew.
    EXPECT_TRUE(IsConfirmed("7003")) << errB;
    EXPECT_EQ(errB.find("arquivo de resposta"), std::string::npos) << errB;
    EXPECT_EQ(ReadFileBytes(homeB / "secret.txt"), kSecret);
    EXPECT_EQ(ReadFileBytes(homeB / ".bashrc"), kProfile) << "B's agent wrote through a link A planted";
    EXPECT_EQ(FilesHolding(root, kSecret), std::vector<std::string>{}) << "B's secret reached the shared root";
    if (fs::exists(fs::symlink_status(DayFile())))
        EXPECT_FALSE(fs::is_symlink(DayFile())) << "the day file is B's own file again once B saved";
}

// An operator who works under umask 077 still leaves a day file the next operator can read; one
// left unreadable (0600, as an older agent wrote it under that umask) is kept aside and the next
// operator's agent imports all the same, with a day file of its own.
TEST_F(SharedRoot, ADayFileWrittenUnderAnyUmaskIsTakenOverByTheNextOperator)
{
    AddFicha("7101");
    RunUntilConfirmed(userA, "7101", 077);
    ASSERT_TRUE(fs::exists(DayFile()));
    EXPECT_EQ(ModeOf(DayFile()) & 07777, 0640u);

    AddFicha("7102");
    RunUntilConfirmed(userB, "7102");
    EXPECT_NE(ReadFileBytes(DayFile()).find("Ficha nro.: 7101"), std::string::npos) << ReadFileBytes(DayFile());

    ASSERT_EQ(::chmod(DayFile().c_str(), 0600), 0);
    const std::string before = ReadFileBytes(DayFile());
    AddFicha("7103");
    const RunAs a = User(userA);
    std::string err;
    {
        AgentProcess agent(root, env, {}, &a);
        ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("7103"); }, kAgentTimeout)) << agent.stderrText();
        EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
        err = agent.stderrText();
    }
    EXPECT_NE(err.find("cannot be read (Permission denied); not loaded, kept as "), std::string::npos) << err;
    const fs::path kept = DayFile().parent_path() / (DayFile().stem().string() + ".kept-1.txt");
    EXPECT_EQ(ReadFileBytes(kept), before);
    EXPECT_NE(ReadFileBytes(DayFile()).find("Ficha nro.: 7103"), std::string::npos) << ReadFileBytes(DayFile());
}

// A root made by hand that the group may write, sticky or not, is closed by prepare-root: a member
// can neither move envio_ag_desp away nor put a link to another member's home under a name the
// agent would take for it.
TEST_F(SharedRoot, PrepareRootClosesARootTheGroupCouldWrite)
{
    const RunAs a = User(userA);
    for (const char* mode : {"0775", "2775", "1775", "0777"}) {
        SCOPED_TRACE(mode);
        const fs::path handMade = base / (std::string("hand-made-") + mode);
        fs::create_directory(handMade);
        ASSERT_EQ(System("chgrp " + group + " " + handMade.string() + " && chmod " + mode + " " + handMade.string()),
                  0);
        ASSERT_EQ(System(std::string(VANTREL_SOURCE_DIR) + "/packaging/prepare-root --group " + group + " --example " +
                         VANTREL_SOURCE_DIR + "/packaging/vantrel.ini.example " + handMade.string()),
                  0);
        EXPECT_EQ(ModeOf(handMade) & (S_IWGRP | S_IWOTH), 0u);
        EXPECT_EQ(AsUser(a,
                         [&] {
                             return ErrnoOf(
                                 ::rename((handMade / "envio_ag_desp").c_str(), (handMade / "moved-away").c_str()));
                         }),
                  EACCES);
        EXPECT_EQ(AsUser(a, [&] { return ErrnoOf(::symlink(homeB.c_str(), (handMade / "ENVIO_AG_DESP").c_str())); }),
                  EACCES);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(handMade / "envio_ag_desp")));
    }
}

// A second start by another operator finds the root taken; the running agent's socket is its
// user's own, so the second start says that it could not ask for the window, and ends.
TEST_F(SharedRoot, AnotherOperatorsSecondStartSaysItCouldNotAskForTheWindow)
{
    const RunAs a = User(userA);
    const RunAs b = User(userB);
    AgentProcess first(root, env, {}, &a);
    ASSERT_TRUE(first.waitFor([&] { return fs::exists(root / "TEMP" / "vantrel.sock"); }, kAgentTimeout))
        << first.stderrText();
    AgentProcess second(root, env, {}, &b);
    EXPECT_EQ(second.wait(kAgentTimeout), 0) << second.stderrText();
    const std::string err = second.stderrText();
    EXPECT_NE(err.find("an agent already runs for "), std::string::npos) << err;
    EXPECT_NE(err.find("; it could not be asked to show its window ("), std::string::npos) << err;
    EXPECT_EQ(err.find("asked it to show its window"), std::string::npos) << err;
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.terminate(kAgentTimeout), 0) << first.stderrText();
}

// While an operator's agent has the database open, with its locks in the root's folder, another
// program's engine, with its locks elsewhere, cannot open the file: the engine holds the file
// itself, so two engines never write one database unaware of each other.
TEST_F(SharedRoot, AnotherEngineIsKeptOutWhileAnOperatorsAgentHasTheDatabase)
{
    const RunAs a = User(userA);
    AddFicha("7201");
    {
        AgentProcess agent(root, env, {}, &a);
        ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("7201"); }, kAgentTimeout)) << agent.stderrText();
        // This process's engine keeps its locks in /tmp/firebird.
        EXPECT_THROW(database->count("LCRENAVAM"), std::exception);
        EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
    }
    EXPECT_EQ(database->count("LCRENAVAM"), 1);
}

// vantrel --check as an operator names the remedy when the engine's lock folder or the database
// file is out of the operator's reach, and passes on the root as prepare-root made it.
TEST_F(SharedRoot, CheckNamesTheRemedyWhenTheEngineCannotReachItsFiles)
{
    const RunAs a = User(userA);
    const std::string databaseFile = (root / "DB_DESPACHANTE.GDB").string();
    struct Case
    {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        int status;
        std::vector<std::string> expected; // each in the output, "@" standing for the root
    };
    const Case cases[] = {
        {"as prepare-root made it",
         [] {},
         [] {},
         0,
         {"engine locks: ok: @/firebird-lock (the root's)\n", "database: ok: "}},
        {"no lock folder of the root's",
         [&] { fs::remove_all(root / "firebird-lock"); },
         [&] {
             ASSERT_EQ(System(std::string(VANTREL_SOURCE_DIR) + "/packaging/prepare-root --group " + group + " " +
                              root.string()),
                       0);
         },
         1,
         {"engine locks: failed: /tmp/firebird (the engine's own: @/firebird-lock does not exist; the agent makes it "
          "at start): not writable by this user (Permission denied); ",
          "as root, run `prepare-root --group " + group + " @` (it makes @/firebird-lock, group " + group +
              ", mode 2770) and make this user a member of " + group,
          "database: failed: "}},
        {"the database file not writable by the group",
         [&] { ASSERT_EQ(::chmod(databaseFile.c_str(), 0640), 0); },
         [&] { ASSERT_EQ(::chmod(databaseFile.c_str(), 0660), 0); },
         1,
         {"engine locks: ok: @/firebird-lock (the root's)\n",
          "the embedded engine opens the database file as this user: as root, `chgrp " + group + " " + databaseFile +
              " && chmod 0660 " + databaseFile + "`"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        AgentProcess check(root, env, {"--check"}, &a);
        EXPECT_EQ(check.wait(kAgentTimeout), c.status);
        const std::string out = check.stderrText();
        for (std::string line : c.expected) {
            for (std::size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + 1))
                line.replace(at, 1, root.string());
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
        }
        c.mendIt();
    }
}

// Root running the agent or --check on the operators' root: the engine run as root would make its
// lock files the firebird user's (0660) and every operator's agent would then fail to open the
// database. --check as root leaves the database alone and says so, the agent as root refuses to
// start, and the operators go on importing. A lock file such a run left behind is named by the
// operator's --check with the remedy.
TEST_F(SharedRoot, RootNeverLocksTheOperatorsOut)
{
    const RunAs a = User(userA);
    const fs::path locks = root / "firebird-lock";
    {
        AgentProcess check(root, env, {"--check"});
        EXPECT_EQ(check.wait(kAgentTimeout), 1);
        EXPECT_NE(check.stderrText().find("database: not checked: run as root, the embedded engine would make the "
                                          "lock files in " +
                                          locks.string()),
                  std::string::npos)
            << check.stderrText();
    }
    {
        AgentProcess agent(root, env);
        EXPECT_TRUE(agent.waitFor(
            [&] { return agent.stderrText().find("não é executado como root") != std::string::npos; }, kAgentTimeout))
            << agent.stderrText();
        agent.terminate(kAgentTimeout);
    }
    for (const auto& entry : fs::directory_iterator(locks))
        EXPECT_EQ(AsUser(a, [&] { return ErrnoOf(::access(entry.path().c_str(), R_OK | W_OK)); }), 0) << entry.path();
    AddFicha("7301");
    RunUntilConfirmed(userA, "7301");

    // A lock file as an engine run as root leaves it.
    const passwd* firebird = ::getpwnam("firebird");
    ASSERT_NE(firebird, nullptr) << "the firebird user (firebird3.0-server-core)";
    const fs::path planted = locks / "fb_init";
    ASSERT_TRUE(fs::exists(planted));
    ASSERT_EQ(::chown(planted.c_str(), firebird->pw_uid, firebird->pw_gid), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0660), 0);
    AgentProcess check(root, env, {"--check"}, &a);
    EXPECT_EQ(check.wait(kAgentTimeout), 1);
    const std::string out = check.stderrText();
    EXPECT_NE(out.find("engine locks: failed: " + locks.string() +
                       " (the root's): not readable and writable by this "
                       "user: fb_init (firebird:"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("as root: `chgrp " + group + " " + locks.string() + "/* && chmod 0660 " + locks.string() + "/*`"),
        std::string::npos)
        << out;
}

// --check fails a root whose folders the operator cannot write, as the agent would fail every poll
// or every save there; a TEMP it cannot open leaves it unable to tell whether an agent runs, never
// "held by the running agent".
TEST_F(SharedRoot, CheckFailsFoldersTheAgentCannotWrite)
{
    const RunAs a = User(userA);
    const fs::path temp = root / "TEMP";
    const fs::path sent = root / "envio_ag_desp";
    const struct
    {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        std::vector<std::string> expected;
    } cases[] = {
        {"TEMP not writable by the group",
         [&] { ::chmod(temp.c_str(), 03750); },
         [&] { ::chmod(temp.c_str(), 03770); },
         {"folders: failed: " + temp.string() + ": not writable by this user (Permission denied)",
          "run `prepare-root --group " + group + " " + root.string() + "`"}},
        {"envio_ag_desp not writable by the group",
         [&] { ::chmod(sent.c_str(), 02750); },
         [&] { ::chmod(sent.c_str(), 02770); },
         {"folders: failed: " + sent.string() + ": not writable by this user (Permission denied)"}},
        {"today's day file not readable",
         [&] {
             WriteFileBytes(DayFile(), "a line\r\n");
             ::chmod(DayFile().c_str(), 0600);
         },
         [&] { fs::remove(DayFile()); },
         {"folders: failed: " + DayFile().string() + " (today's day file): not readable by this user"}},
        {"TEMP out of reach",
         [&] {
             ::chown(temp.c_str(), 0, 0);
             ::chmod(temp.c_str(), 0700);
         },
         [&] {
             ::chown(temp.c_str(), 0, ::getgrnam(group.c_str())->gr_gid);
             ::chmod(temp.c_str(), 03770);
         },
         {"agent: failed: ", "cannot tell whether an agent runs",
          "database: not checked: cannot tell whether an agent runs on this root"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        AgentProcess check(root, env, {"--check"}, &a);
        EXPECT_EQ(check.wait(kAgentTimeout), 1);
        const std::string out = check.stderrText();
        for (const std::string& line : c.expected)
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
        EXPECT_EQ(out.find("All steps passed."), std::string::npos) << out;
        EXPECT_EQ(out.find("held by the running agent"), std::string::npos) << out;
        c.mendIt();
    }
    AgentProcess check(root, env, {"--check"}, &a);
    EXPECT_EQ(check.wait(kAgentTimeout), 0) << check.stderrText();
}

// A listening socket of the user's at path, served by a child process until the object goes.
class SocketOf
{
public:
    SocketOf(const RunAs& user, const fs::path& path)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::setgid(user.gid) != 0 || ::initgroups(user.user.c_str(), user.gid) != 0 || ::setuid(user.uid) != 0)
                ::_exit(250);
            ::umask(0); // anyone may connect, as an impostor wants
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
                ::_exit(251);
            for (;;)
                ::pause();
        }
        for (int i = 0; i < 100 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(50ms);
    }
    ~SocketOf()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    SocketOf(const SocketOf&) = delete;
    SocketOf& operator=(const SocketOf&) = delete;

private:
    pid_t pid_ = -1;
};

// Another member cannot take over an operator's socket: TEMP's sticky bit keeps them from moving
// it away, and where it was moved all the same (a TEMP made by hand without the bit), the second
// start of the operator finds a socket served by someone else and tells nobody anything.
TEST_F(SharedRoot, AnotherMemberCannotTakeOverTheSocket)
{
    const RunAs a = User(userA);
    const RunAs b = User(userB);
    const fs::path socket = root / "TEMP" / "vantrel.sock";
    EXPECT_EQ(ModeOf(root / "TEMP") & 07777, 03770u);
    AgentProcess agent(root, env, {}, &a);
    ASSERT_TRUE(
        agent.waitFor([&] { return StateCount(sim->state(), "code-200") >= 1 && fs::exists(socket); }, kAgentTimeout))
        << agent.stderrText();
    EXPECT_EQ(AsUser(b, [&] { return ErrnoOf(::rename(socket.c_str(), (root / "TEMP" / "moved").c_str())); }), EPERM);

    // As if TEMP had no sticky bit: B's socket in place of A's.
    fs::rename(socket, root / "TEMP" / "moved");
    const SocketOf impostor(b, socket);
    ASSERT_TRUE(fs::exists(socket));
    AgentProcess second(root, env, {}, &a);
    EXPECT_EQ(second.wait(kAgentTimeout), 0);
    EXPECT_NE(second.stderrText().find("it could not be asked to show its window (" + socket.string() +
                                       " is served by user " + userB),
              std::string::npos)
        << second.stderrText();
    EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
}

} // namespace
