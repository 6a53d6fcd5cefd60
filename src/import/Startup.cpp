#include "import/Startup.h"

#include "config/EngineLock.h"
#include "text/DateTime.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace vantrel
{

const char* const kCompanyMissingMessage =
    "Empresa não cadastrada no sistema Despachante. Cadastre-a.\rEste programa irá fechar.";
const char* const kSspMissingMessage =
    "SSP não informado ao cadastrar empresa. Informe-o no sistema despachante.\rEste programa irá fechar.";

namespace
{

const char* const kCompanySelect = "SELECT EMCPF_CNPJ,EMREGISTROSSP FROM CDEMPRESA";

std::string TrimBlanks(const std::string& s)
{
    // Blanks and control characters, as the desk system's trimming does.
    std::size_t first = 0;
    std::size_t last = s.size();
    while (first < last && static_cast<unsigned char>(s[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ')
        --last;
    return s.substr(first, last - first);
}

// A failure is shown in the error report: in the operator's language.
void CreateFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw ConfigError("Não foi possível criar a pasta " + folder.string() + ": " + ec.message());
}

} // namespace

StartupResult RunStartup(const Settings& settings, db::DeskDatabase& desk, ActivityLog& log)
{
    StartupResult result;
    result.config = PathsUnder(settings.root);
    try {
        ReadConfigurationFiles(settings, result.config);
        desk.session.setSettings(db::ConnectionSettings{result.config.databaseName, settings.dbUser,
                                                        settings.dbPassword, settings.dbStallTimeoutS});
        // Before the engine loads: it reads its lock folder when it first needs it.
        if (!OpensThroughServer(result.config.databaseName))
            UseEngineLockFolder(ChooseEngineLockFolder(settings.root, LockFolderUse::MakeIfMissing));

        CreateFolder(result.config.dayFileDir);
        // Left by an agent killed while saving; one agent per root, so none is at work on them.
        RemoveStaleTemporaryFiles(result.config.dayFileDir);
        // The response and print files live in TEMP; a missing folder would fail every cycle.
        CreateFolder(result.config.tempDir);
        RemoveStaleTemporaryFiles(result.config.tempDir);

        try {
            log.LoadDayFile(result.config.dayFileDir, Now(), settings.maxDayFileBytes);
        } catch (const DayFileRefused& e) {
            // Planted by another user of the shared folder, too large, unreadable: not read, and the
            // log starts empty.
            result.warning = e.what();
        }

        auto& query = desk.lookup;
        query.close();
        query.setSql(kCompanySelect);
        query.open();
        if (query.isEmpty()) {
            query.close();
            result.stop = StartupResult::Stop::CompanyMissing;
            return result;
        }
        if (TrimBlanks(query.field("EMREGISTROSSP").asText()).empty()) {
            query.close();
            result.stop = StartupResult::Stop::SspMissing;
            return result;
        }
        result.company.cpfCnpj = query.field("EMCPF_CNPJ").asText();
        result.company.ssp = FormatSspRegistration(ParseSspRegistration(query.field("EMREGISTROSSP").asText()));
        query.close();

        desk.OpenMainDatasets();
        result.datasetsOpen = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

StartupResult RetryStartup(const Settings& settings, db::DeskDatabase& desk, ActivityLog& log)
{
    try {
        desk.Shutdown();
    } catch (const std::exception&) {
        desk.session.reset();
    }
    return RunStartup(settings, desk, log);
}

} // namespace vantrel
