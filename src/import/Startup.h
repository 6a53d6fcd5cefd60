#pragma once

// The start-up of the agent, without its windows: configuration, database name, endpoint,
// day-file folder, today's day file, the company identity and the datasets of the poll cycle.

#include "config/Settings.h"
#include "import/ActivityLog.h"
#include "import/DeskDatabase.h"

#include <string>

namespace vantrel
{

// The two texts that stop the agent at start-up (UTF-8; shown in the information box).
extern const char* const kCompanyMissingMessage;
extern const char* const kSspMissingMessage;

struct StartupResult
{
    enum class Stop
    {
        None,
        CompanyMissing,
        SspMissing
    };
    StartupConfig config;
    CompanyIdentity company;
    Stop stop = Stop::None;
    // The message of a failure that stopped start-up part way (for the error report); the
    // agent goes on with what was done so far.
    std::string error;
    // Told on standard error, start-up goes on: today's day file was not read (DayFileRefused).
    std::string warning;
    bool datasetsOpen = false;
};

// Runs the start-up steps in order; a failing step stops the rest and is reported in
// result.error. Only a missing company record or SSP registration asks the agent to end.
StartupResult RunStartup(const Settings& settings, db::DeskDatabase& desk, ActivityLog& log);

// Start-up once more after it failed part way (the database out of reach, a table missing): what
// the failed one left attached is let go first (start-up writes nothing), so the database is
// attached anew with the configuration files as they are now.
StartupResult RetryStartup(const Settings& settings, db::DeskDatabase& desk, ActivityLog& log);

} // namespace vantrel
