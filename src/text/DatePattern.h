#pragma once

// Dates and times formatted with pattern letters, as the workstation does it: letters taken
// without regard to case, a run of one letter in one case forms one element; m after an hour
// element means minutes; e is the year of the era; "/" and ":" become the workstation's date and
// time separators (on the agent's Brazilian workstations "/" and ":"); other characters are copied.

#include "text/DateTime.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel
{

std::string FormatDateTime(std::string_view pattern, const DateTime& when);

// The day file's name for a date: the pattern "DESPyyyyMMdd" + ".txt" (14250P20251214.txt for
// 14 December 2025), formatted from the date alone at 00:00:00.
std::string DayFileName(const DateTime& date);

} // namespace vantrel
