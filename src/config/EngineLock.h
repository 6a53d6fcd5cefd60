#pragma once

// Where the embedded Firebird engine keeps its lock files. By default that is /tmp/firebird,
// which belongs to the firebird user (0770) once a Firebird server, or an engine run as root, has
// been on the machine: an operator who is not root could not open the desk database at all. The
// agent points the engine at a folder of the install root instead, shared by the operators' group,
// so that every operator's agent opens the same database with the same locks. The engine's hold on
// the database file itself still keeps any other program's engine out while an agent has it open.

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel
{

// The environment variable the engine reads its lock folder from, each time it needs it.
inline constexpr const char* kEngineLockVariable = "FIREBIRD_LOCK";
// The engine's own lock folder when the variable is not set.
inline constexpr const char* kEngineDefaultLockFolder = "/tmp/firebird";
// The folder under the install root (matched without regard to letter case).
inline constexpr const char* kRootEngineLockFolder = "firebird-lock";

struct EngineLockFolder
{
    enum class Source
    {
        Environment,   // FIREBIRD_LOCK as the agent's environment sets it: left alone
        Root,          // the install root's folder
        EngineDefault, // none of ours: the engine's own folder
    };
    Source source = Source::EngineDefault;
    std::filesystem::path folder;
    std::string note; // why the engine's default stands, when it does
};

enum class LockFolderUse
{
    MakeIfMissing, // the agent: makes the root's folder (0770 less the umask) when it is missing
    AsItStands,    // the setup check: changes nothing
};

// Whether a database name goes through a Firebird server ("host:path") rather than the embedded
// engine, which opens a plain path in-process and holds the file for itself.
bool OpensThroughServer(const std::string& databaseName);

// The lock folder an agent of root uses. FIREBIRD_LOCK from the environment wins; otherwise the
// root's firebird-lock folder (prepare-root makes it the group's, 2770), made when missing and
// allowed. ConfigError when that folder is a symbolic link, not a folder, or writable by users
// outside its owner and group: they could plant files where the engine keeps its locks; and, for
// the agent (MakeIfMissing), when RootWouldLockGroupOut.
EngineLockFolder ChooseEngineLockFolder(const std::filesystem::path& root, LockFolderUse use);

// Whether this process, run as root, would lock the operators out of a lock folder that is their
// group's: the engine run as root makes every lock file it opens the firebird user's and group's,
// mode 0660, and no operator's agent can open the database after it.
bool RootWouldLockGroupOut(const EngineLockFolder& choice);

// The files in the lock folder this user cannot read and write, each as "name (user:group mode)";
// any one of them makes the engine fail every attachment with "Permission denied".
std::vector<std::string> UnusableLockFiles(const std::filesystem::path& folder);

// Points the engine at the chosen folder; to be called before the first attachment.
void UseEngineLockFolder(const EngineLockFolder& choice);

// The folder the engine's lock files go to under that choice.
std::filesystem::path EffectiveLockFolder(const EngineLockFolder& choice);

} // namespace vantrel
