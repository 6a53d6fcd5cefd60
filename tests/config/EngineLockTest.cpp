/*
 * Checks which lock folder ChooseEngineLockFolder settles on, which folders it refuses, and which
 * database names count as going through a server. Each folder case builds a fresh temporary root,
 * prepares it, fixes the environment variable through LockVariable and then makes the choice. The
 * accepted cases compare source, path and what exists on disk afterwards; the refused ones expect
 * a ConfigError naming the reason and the folder. The variable belongs to the whole process, so
 * these cases must not run in parallel threads.
 */
#include "config/EngineLock.h"

#include "config/Settings.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace vantrel;
using vantrel::test::TempDir;
using vantrel::test::WriteFileBytes;

namespace
{

// FIREBIRD_LOCK as a case sets it, put back afterwards.
class LockVariable
{
public:
    explicit LockVariable(const char* value)
    {
        // Copied into a string at once, because the pointer from getenv may no longer hold the old
        // value after setenv or unsetenv.
        if (const char* old = std::getenv(kEngineLockVariable))
            saved_ = old;
        // A null pointer and "" are different cases: the first removes the variable, the second
        // leaves it set but empty.
        if (value != nullptr)
            ::setenv(kEngineLockVariable, value, 1);
        else
            ::unsetenv(kEngineLockVariable);
    }
    ~LockVariable()
    {
        if (saved_)
            ::setenv(kEngineLockVariable, saved_->c_str(), 1);
        else
            ::unsetenv(kEngineLockVariable);
    }

private:
    // Without a value the variable was unset before, and the destructor unsets it again instead of
    // leaving it empty.
    std::optional<std::string> saved_;
};

TEST(EngineLock, TheRootsFolderTheEnvironmentOrTheEnginesOwn)
{
    using Source = EngineLockFolder::Source;
    struct Case
    {
        const char* what;
        const char* variable; // FIREBIRD_LOCK, nullptr when unset
        // Brings the root into the case's starting state before the choice is made; an empty
        // function leaves the folder missing.
        std::function<void(const fs::path& root)> prepare;
        LockFolderUse use;
        Source source;
        const char* folder; // "@" the root; empty: the engine's own
        bool made;          // the root's folder exists afterwards
    };
    const Case cases[] = {
        {"prepared", nullptr, [](const fs::path& r) { fs::create_directory(r / "firebird-lock"); },
         LockFolderUse::AsItStands, Source::Root, "@/firebird-lock", true},
        {"another letter case", nullptr, [](const fs::path& r) { fs::create_directory(r / "FireBird-Lock"); },
         LockFolderUse::MakeIfMissing, Source::Root, "@/FireBird-Lock", true},
        {"missing, the agent makes it", nullptr, [](const fs::path&) {}, LockFolderUse::MakeIfMissing, Source::Root,
         "@/firebird-lock", true},
        {"missing, the check changes nothing", nullptr, [](const fs::path&) {}, LockFolderUse::AsItStands,
         Source::EngineDefault, "", false},
        {"the environment's wins", "/srv/locks", [](const fs::path& r) { fs::create_directory(r / "firebird-lock"); },
         LockFolderUse::MakeIfMissing, Source::Environment, "/srv/locks", true},
        {"an empty variable counts as unset", "", [](const fs::path&) {}, LockFolderUse::MakeIfMissing, Source::Root,
         "@/firebird-lock", true},
        {"shared by the group", nullptr,
         [](const fs::path& r) {
             // The mode is set by a separate chmod because the mode of a newly made folder is
             // subject to the umask. 02770 gives owner and group full access, others none, and
             // sets the group-inheritance bit.
             fs::create_directory(r / "firebird-lock");
             ::chmod((r / "firebird-lock").c_str(), 02770);
         },
         LockFolderUse::AsItStands, Source::Root, "@/firebird-lock", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case keeps a folder made by one from being found by the next.
        TempDir root;
        c.prepare(root.path());
        LockVariable variable(c.variable);
        const EngineLockFolder choice = ChooseEngineLockFolder(root.path(), c.use);
        EXPECT_EQ(choice.source, c.source);
        std::string expected = c.folder;
        // The root's path is known only at run time, so "@/firebird-lock" becomes that path
        // followed by "/firebird-lock". An empty expectation stays empty.
        if (!expected.empty() && expected[0] == '@')
            expected = root.path().string() + expected.substr(1);
        EXPECT_EQ(choice.folder.string(), expected);
        // An empty choice still has an effective folder, the engine's own /tmp/firebird; otherwise
        // the chosen folder is returned as it is.
        EXPECT_EQ(EffectiveLockFolder(choice).string(), expected.empty() ? "/tmp/firebird" : expected);
        // Either spelling counts, since file names may differ by letter case. In the check's case
        // with no folder both must be absent, which shows that nothing was made.
        EXPECT_EQ(fs::is_directory(root.path() / "firebird-lock") || fs::is_directory(root.path() / "FireBird-Lock"),
                  c.made);
        if (c.source == Source::EngineDefault)
            EXPECT_NE(choice.note.find("does not exist"), std::string::npos) << choice.note;
    }
}

// A folder others could plant files in, or a name that leads elsewhere, is refused, the agent's
// start and the check alike; nothing is made in its place.
TEST(EngineLock, RefusesAFolderOthersCouldPlantIn)
{
    struct Case
    {
        const char* what;
        // Receives a second folder outside the root, to which the link cases point.
        std::function<void(const fs::path& root, const fs::path& elsewhere)> prepare;
        const char* reason;
    };
    const Case cases[] = {
        {"a link to a folder",
         [](const fs::path& r, const fs::path& e) { fs::create_directory_symlink(e, r / "firebird-lock"); },
         "link simbólico"},
        {"a dangling link",
         [](const fs::path& r, const fs::path& e) { fs::create_directory_symlink(e / "none", r / "firebird-lock"); },
         "link simbólico"},
        {"a file", [](const fs::path& r, const fs::path&) { WriteFileBytes(r / "firebird-lock", "x"); },
         "não é uma pasta"},
        {"writable by others",
         [](const fs::path& r, const fs::path&) {
             fs::create_directory(r / "firebird-lock");
             ::chmod((r / "firebird-lock").c_str(), 0777);
         },
         "qualquer usuário"},
        {"writable by others, sticky",
         [](const fs::path& r, const fs::path&) {
             // The sticky bit limits who may delete or rename entries, but others can still create
             // files, so this folder is refused like the one without it.
             fs::create_directory(r / "firebird-lock");
             ::chmod((r / "firebird-lock").c_str(), 01777);
         },
         "qualquer usuário"},
    };
    // Unset for the whole test: a folder from the environment would win over the root's, and the
    // prepared folder would not be what decides.
    LockVariable variable(nullptr);
    for (const auto& c : cases) {
        // Both uses must refuse alike, so each case runs once as the agent's start and once as the
        // check.
        for (const LockFolderUse use : {LockFolderUse::MakeIfMissing, LockFolderUse::AsItStands}) {
            SCOPED_TRACE(c.what);
            TempDir root;
            TempDir elsewhere;
            c.prepare(root.path(), elsewhere.path());
            try {
                ChooseEngineLockFolder(root.path(), use);
                ADD_FAILURE() << "accepted";
            } catch (const ConfigError& e) {
                // The message must hold the reason, a fragment of the Portuguese text, and also
                // the full path of the offending folder.
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find((root.path() / "firebird-lock").string()), std::string::npos)
                    << e.what();
            }
            // The dangling link points to a missing name inside this folder, so a folder created
            // through the link would show up here.
            EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        }
    }
}

TEST(EngineLock, OnlyAPlainPathOpensInTheEmbeddedEngine)
{
    // The flag says whether the name leads to a server. A colon alone does not decide it: the one
    // after a drive letter belongs to a local path, while the one after a host name, or after a
    // host and port, marks a server even when a drive letter follows.
    const std::pair<const char*, bool> cases[] = {
        {"/opt/norva/despachante/DB_DESPACHANTE.GDB", false},
        {"C:\\NORVA\\DESPACHANTE\\DB_DESPACHANTE.GDB", false},
        {"servidor:/dados/DB_DESPACHANTE.GDB", true},
        {"10.0.0.5/3051:C:\\dados\\DB_DESPACHANTE.GDB", true},
    };
    for (const auto& [name, server] : cases)
        EXPECT_EQ(OpensThroughServer(name), server) << name;
}

} // namespace
