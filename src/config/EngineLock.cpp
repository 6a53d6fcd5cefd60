/*
 * Decides which folder the embedded database engine keeps its lock files in, and tells the engine
 * through an environment variable. ChooseEngineLockFolder makes the decision and returns it as a
 * value, which the other functions take to apply it or to work out the effective folder. A preset
 * variable wins over the install root's folder, and the engine's default remains when that folder
 * cannot be used. Unsuitable folders are refused with ConfigError rather than skipped.
 * UseEngineLockFolder changes the environment of the whole process.
 */
#include "config/EngineLock.h"

#include "config/Settings.h"
#include "files/PathCase.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantrel
{

bool OpensThroughServer(const std::string& databaseName)
{
    // "servidor:/dados/x.gdb" has its colon at position 8 and goes through a server; "C:\x.gdb"
    // has it at 1 and does not.
    const auto colon = databaseName.find(':');
    // A single letter before the colon is a Windows drive, not a host.
    return colon != std::string::npos && colon > 1;
}

EngineLockFolder ChooseEngineLockFolder(const fs::path& root, LockFolderUse use)
{
    EngineLockFolder choice;
    // A variable set to nothing counts as not set. A preset folder is returned without any of the
    // checks below.
    if (const char* preset = std::getenv(kEngineLockVariable); preset != nullptr && *preset != '\0') {
        choice.source = EngineLockFolder::Source::Environment;
        choice.folder = preset;
        return choice;
    }
    const fs::path folder = FindPathIgnoringCase(root, kRootEngineLockFolder);
    struct stat st
    {
    };
    // lstat looks at the entry itself, so a symbolic link is seen as one and can be refused below.
    if (::lstat(folder.c_str(), &st) != 0) {
        // Saved at once, because later calls may overwrite errno before the message is built.
        const int missing = errno;
        if (missing == ENOENT && use == LockFolderUse::MakeIfMissing) {
            // EEXIST means the folder appeared after the lstat, perhaps made by another agent.
            // Either way the folder is examined from the start, and AsItStands keeps that second
            // pass from trying to make it again.
            if (::mkdir(folder.c_str(), 0770) == 0 || errno == EEXIST)
                return ChooseEngineLockFolder(root, LockFolderUse::AsItStands);
            choice.note = folder.string() + " cannot be made (" + std::strerror(errno) + ")";
        } else {
            choice.note =
                folder.string() + (missing == ENOENT ? " does not exist"
                                                     : std::string(" cannot be read (") + std::strerror(missing) + ")");
        }
        return choice;
    }
    if (S_ISLNK(st.st_mode))
        throw ConfigError("A pasta de travas do banco de dados " + folder.string() +
                          " é um link simbólico; recusada (crie a pasta em si, com prepare-root).");
    if (!S_ISDIR(st.st_mode))
        throw ConfigError("A pasta de travas do banco de dados " + folder.string() + " não é uma pasta; recusada.");
    if ((st.st_mode & S_IWOTH) != 0)
        throw ConfigError("A pasta de travas do banco de dados " + folder.string() +
                          " pode ser alterada por qualquer usuário; recusada (chmod o-w, ou prepare-root).");
    choice.source = EngineLockFolder::Source::Root;
    choice.folder = folder;
    if (use == LockFolderUse::MakeIfMissing && RootWouldLockGroupOut(choice))
        throw ConfigError("O agente não é executado como root com a pasta de travas do banco de dados " +
                          folder.string() +
                          ", que é do grupo dos operadores: o banco de dados criaria nela arquivos que os "
                          "operadores não poderiam abrir. Execute o agente como um dos operadores.");
    return choice;
}

bool RootWouldLockGroupOut(const EngineLockFolder& choice)
{
    if (::geteuid() != 0 || choice.source != EngineLockFolder::Source::Root)
        return false;
    struct stat st
    {
    };
    // The group must hold all three bits: 2770 qualifies and 2750 does not. Group 0 is root's own,
    // so nobody is shut out there.
    return ::stat(choice.folder.c_str(), &st) == 0 && st.st_gid != 0 && (st.st_mode & S_IRWXG) == S_IRWXG;
}

std::vector<std::string> UnusableLockFiles(const fs::path& folder)
{
    std::vector<std::string> unusable;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        // AT_EACCESS tests with the effective user and group, the ones that opening a file would
        // use.
        if (::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0)
            continue;
        struct stat st
        {
        };
        std::string owner = "?";
        std::string mode;
        if (::lstat(file.c_str(), &st) == 0) {
            // An id without an account or group entry is shown as its number.
            const passwd* user = ::getpwuid(st.st_uid);
            const group* grp = ::getgrgid(st.st_gid);
            owner = (user ? std::string(user->pw_name) : std::to_string(st.st_uid)) + ":" +
                    (grp ? std::string(grp->gr_name) : std::to_string(st.st_gid));
            char octal[8];
            // The mask keeps the permission bits with setuid, setgid and sticky, at most four
            // octal digits, so the text fits in the buffer.
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            mode = std::string(" ") + octal;
        }
        unusable.push_back(file.filename().string() + " (" + owner + mode + ")");
    }
    return unusable;
}

void UseEngineLockFolder(const EngineLockFolder& choice)
{
    // Only the root's folder needs setting: a preset is already in the environment, and the engine
    // finds its default by itself.
    if (choice.source == EngineLockFolder::Source::Root)
        ::setenv(kEngineLockVariable, choice.folder.c_str(), 1);
}

fs::path EffectiveLockFolder(const EngineLockFolder& choice)
{
    return choice.source == EngineLockFolder::Source::EngineDefault ? fs::path(kEngineDefaultLockFolder)
                                                                    : choice.folder;
}

} // namespace vantrel
