#pragma once

// vantrel --check: the installer's one-shot look at a root's setup. Reads the settings and the
// configuration files, opens the database as start-up does and reads the company, and sends one
// poll to the service; one line per step, "ok" or the reason. Writes nothing under the root,
// fetches, imports and confirms nothing, and never shows the database password.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace vantrel
{

// 0 when every step passed, else 1.
int RunSetupCheck(const std::filesystem::path& root, std::ostream& out);

// The command: the root as the agent resolves it, the report on standard output. SIGTERM and
// SIGINT, which main blocks for the agent's own orderly exit, end the check as any command.
int RunSetupCheckCommand(const std::optional<std::filesystem::path>& rootOption);

} // namespace vantrel
