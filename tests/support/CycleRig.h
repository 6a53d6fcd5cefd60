#pragma once

// A poll cycle run in-process: the simulated service serving the fichas of a folder, start-up on an
// install root, the transport and the cycle. A fixture derives from it, brings its own desk
// database and host, and calls StartCycle once the root is configured.

#include "import/PollCycle.h"
#include "import/Startup.h"
#include "service/TransactionProtocol.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace vantrel::test
{

class CycleRig
{
protected:
    TempDir root;
    TempDir fichas;
    std::unique_ptr<SimService> sim;
    Settings settings;
    db::DeskDatabase desk;
    ActivityLog log;
    StartupResult startup;
    std::unique_ptr<HttpTransport> transport;
    std::unique_ptr<PollCycle> cycle;

    void AddFicha(const std::string& number, const std::string& text)
    {
        WriteFileBytes(fichas / (number + ".ficha"), text);
    }

    // Starts the service on `fichas` and runs start-up on `root` with `settings`; the cycle reports
    // to `events`.
    void StartCycle(PollCycleEvents& events, HttpTimeouts timeouts, SimService::Options options = {})
    {
        options.fichasDir = fichas.path();
        sim = std::make_unique<SimService>(options);
        settings.root = root.path();
        settings.serviceHost = sim->host();
        startup = RunStartup(settings, desk, log);
        ASSERT_EQ(startup.error, "");
        transport = std::make_unique<HttpTransport>(startup.config.endpoint, timeouts);
        cycle = std::make_unique<PollCycle>(desk, *transport, log, startup.config, startup.company, events);
    }

    void StopCycle()
    {
        cycle.reset();
        desk.Shutdown();
    }
};

} // namespace vantrel::test
