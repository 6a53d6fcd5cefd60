/*
 * Feeds a scripted series of lines and times to one RepeatedLines object and checks what it
 * returns. The steps share that object, so each expectation rests on the steps before it and their
 * order matters.
 */
#include "text/RepeatedLines.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vantrel
{
namespace
{

using Lines = std::vector<std::string>;
using std::chrono::seconds;

TEST(RepeatedLinesTest, RepetitionsWithinAMinuteAreCountedAndToldOnce)
{
    RepeatedLines lines;
    const RepeatedLines::Clock::time_point t0{};
    const struct
    {
        std::string line;
        seconds at;
        Lines written;
    } steps[] = {
        {"fetch failed", seconds(0), {"fetch failed"}},
        {"fetch failed", seconds(1), {}},
        {"fetch failed", seconds(50), {}},
        // Another line tells the held-back repetitions first.
        {"poll failed", seconds(51), {"fetch failed (repeated 2 times)", "poll failed"}},
        {"poll failed", seconds(52), {}},
        // A minute after the line was written, it is written again.
        {"poll failed", seconds(111), {"poll failed (repeated 1 times)", "poll failed"}},
        {"poll failed", seconds(200), {"poll failed"}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(lines.Take(step.line, t0 + step.at), step.written) << step.line << " at " << step.at.count();
    // The line was last written at 200 s, so at 201 s it is held back. Flush then tells that one
    // repetition and clears it, which leaves the second Flush nothing.
    EXPECT_EQ(lines.Take("poll failed", t0 + seconds(201)), Lines{});
    EXPECT_EQ(lines.Flush(), Lines{"poll failed (repeated 1 times)"});
    EXPECT_EQ(lines.Flush(), Lines{});
}

} // namespace
} // namespace vantrel
