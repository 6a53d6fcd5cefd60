#include "config/EngineLock.h"

#include "config/Settings.h"
#include "files/PathCase.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vantrel
{

bool OpensThroughServer(const std::string& databaseName)
{
    const auto colon = databaseName.find(':');
    // A single letter before the colon is a Windows drive, not a host.
    return colon != std::string::npos && colon > 1;
}

EngineLockFolder ChooseEngineLockFolder(const fs::path& root, LockFolderUse use)
{
    EngineLockFolder choice;
    if (const char* preset = std::getenv(kEngineLockVariable); preset != nullptr && *preset != '\0') {
        choice.source = EngineLockFolder::Source::Environment;
        choice.folder = preset;
        return choice;
    }
    const fs::path folder = FindPathIgnoringCase(root, kRootEngineLockFolder);
    struct stat st
    {
    };
    if (::lstat(folder.c_str(), &st) != 0) {
        const int missing = errno;
        if (missing == ENOENT && use == LockFolderUse::MakeIfMissing) {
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
    return choice;
}

void UseEngineLockFolder(const EngineLockFolder& choice)
{
    if (choice.source == EngineLockFolder::Source::Root)
        ::setenv(kEngineLockVariable, choice.folder.c_str(), 1);
}

fs::path EffectiveLockFolder(const EngineLockFolder& choice)
{
    return choice.source == EngineLockFolder::Source::EngineDefault ? fs::path(kEngineDefaultLockFolder)
                                                                    : choice.folder;
}

} // namespace vantrel
