#pragma once

// File names of the desk installation, which spells them in several letter cases.

#include <filesystem>

namespace vantrel
{

// base / relative, each component of relative matched without regard to letter case when the
// exact spelling does not exist. When nothing matches, the path as spelled.
std::filesystem::path FindPathIgnoringCase(const std::filesystem::path& base, const std::filesystem::path& relative);

// Whether file exists in any letter case: looked up anew on every call, so a file created (or
// renamed) while the agent runs counts from then on.
bool ExistsIgnoringCase(const std::filesystem::path& file);

} // namespace vantrel
