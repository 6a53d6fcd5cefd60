/*
 * Holds back repetitions of the last written line and counts them until a later Take or Flush
 * tells the count.
 */
#include "text/RepeatedLines.h"

namespace vantrel
{

std::vector<std::string> RepeatedLines::Take(const std::string& line, Clock::time_point now)
{
    if (any_ && line == last_ && now - lastWritten_ < kWindow) {
        // lastWritten_ is not renewed, so a steady repetition still gets through once per window.
        ++repeated_;
        return {};
    }
    // Must come before last_ changes, because Flush names the old line.
    std::vector<std::string> lines = Flush();
    lines.push_back(line);
    last_ = line;
    lastWritten_ = now;
    any_ = true;
    return lines;
}

std::vector<std::string> RepeatedLines::Flush()
{
    if (repeated_ == 0)
        return {};
    std::vector<std::string> lines{last_ + " (repeated " + std::to_string(repeated_) + " times)"};
    repeated_ = 0;
    return lines;
}

} // namespace vantrel
