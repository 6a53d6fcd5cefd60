#pragma once

// Standard error of a long-running agent: a line that repeats (a fetch failing at every poll)
// is written once, and its repetitions are counted and told in one line.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vantrel
{

class RepeatedLines
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{60};

    // The lines to write now for `line` at `now`: the line itself when it differs from the last
    // one written or came a window or more after it; nothing for a repetition within the window.
    // Repetitions held back are told first, as "<line> (repeated N times)".
    std::vector<std::string> Take(const std::string& line, Clock::time_point now);
    // The held-back repetitions' line, if any (at exit).
    std::vector<std::string> Flush();

private:
    std::string last_;
    Clock::time_point lastWritten_{};
    std::size_t repeated_ = 0;
    bool any_ = false;
};

} // namespace vantrel
