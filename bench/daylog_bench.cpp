// Saving the day file at the end of a cycle: the whole log, written atomically (temporary file
// beside it, then rename), at 1,000 and 100,000 lines. The log is never trimmed, so this is what a
// long-running agent pays every 50 seconds.

#include "import/ActivityLog.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{

const vantrel::DateTime kNow{2025, 12, 14, 16, 20, 5, 0};

void SaveDayFile(benchmark::State& state)
{
    const auto lines = static_cast<int>(state.range(0));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vantrel-daylog-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    vantrel::ActivityLog log;
    std::string text;
    for (int n = 0; n < lines; ++n) {
        text += vantrel::ActivityLog::CompletionLineGroup(kNow, std::to_string(500000 + n), "ABC1D23", "88", "91",
                                                          "CENTRO");
        text += "\r\n";
    }
    log.setText(text);
    for (auto _ : state) {
        log.SaveDayFile(folder, kNow);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
    std::filesystem::remove_all(folder);
}
BENCHMARK(SaveDayFile)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
