// Cost of reading answers key by key, as the poll cycle and the table steps do: no index, every
// lookup scans the answer text from its start.
//
//   FichaAnswer:   every key of a whole ficha answer (several hundred), once each, in answer order.
//   PollAnswer/N:  ¿LRFICHA1¿ .. ¿LRFICHAN¿ of a poll answer offering N fichas, in order. Each
//                  lookup scans past the items before it, so the total grows with N squared.
//   PollAnswerIndexed/N: the same lookups through AnswerIndex, the way the poll cycle reads them,
//                  index built once per answer (counted): linear in N.
//   FichaAnswerIndexed: the ficha answer's keys through an index built per answer.
//   MissingKey:    one absent key in a 20 MB answer: the longest single scan.

#include "service/AnswerIndex.h"
#include "simservice/SampleFichas.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace
{

using vantrel::IndexedKey;
using vantrel::Key;
using vantrel::LookupKey;

constexpr int kSampleWithGuides = 1002;
constexpr int kFirstOfferedFicha = 500001;
constexpr std::size_t kHugeAnswerBytes = 20 * 1024 * 1024;

std::string ExchangeKeys(const char* code)
{
    std::string text;
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"CODIGO_TR", code},
                                      {"SSP", "00123"},
                                      {"CPF_CNPJ", "12.345.678/0001-99"},
                                      {"CODIGO_RETORNO", "000"}}) {
        text += Key(name) + "=" + value + "\r\n";
    }
    return text;
}

// The names of the keys that stand at the start of the answer's lines, in order.
std::vector<std::string> KeyNames(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        if (text[lineStart] == vantrel::kKeyDelimiter) {
            const std::size_t end = text.find(vantrel::kKeyDelimiter, lineStart + 1);
            names.push_back(text.substr(lineStart + 1, end - lineStart - 1));
        }
        const std::size_t next = text.find('\n', lineStart);
        lineStart = next == std::string::npos ? text.size() : next + 1;
    }
    return names;
}

void FichaAnswer(benchmark::State& state)
{
    const std::string text = vantrel::NormalizeLineBreaks(ExchangeKeys("250") + Key("LRFICHA") + "=1002\r\n" +
                                                          vantrel::sim::SampleFicha(kSampleWithGuides));
    const std::vector<std::string> names = KeyNames(text);
    for (auto _ : state) {
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(LookupKey(Key(name), text));
        }
    }
    state.counters["keys"] = static_cast<double>(names.size());
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(FichaAnswer)->Unit(benchmark::kMicrosecond);

std::string PollAnswerText(int count)
{
    std::string text = ExchangeKeys("200") + Key("DESCRICAO_RETORNO") + "=Consulta efetuada com sucesso\r\n" +
                       Key("QUANTIDADE_PROC") + "=" + std::to_string(count) + "\r\n";
    for (int n = 1; n <= count; ++n) {
        text += IndexedKey("LRFICHA", n) + "=" + std::to_string(kFirstOfferedFicha + n) + "\r\n";
    }
    return text;
}

void PollAnswer(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string text = PollAnswerText(count);
    for (auto _ : state) {
        for (int n = 1; n <= count; ++n) {
            benchmark::DoNotOptimize(LookupKey(IndexedKey("LRFICHA", n), text));
        }
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetComplexityN(count);
}
BENCHMARK(PollAnswer)->Arg(1000)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

void PollAnswerIndexed(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string text = PollAnswerText(count);
    for (auto _ : state) {
        const vantrel::AnswerIndex index(text);
        for (int n = 1; n <= count; ++n) {
            benchmark::DoNotOptimize(index.Lookup(IndexedKey("LRFICHA", n)));
        }
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["ns_per_ficha"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(count);
}
BENCHMARK(PollAnswerIndexed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void FichaAnswerIndexed(benchmark::State& state)
{
    const std::string text = vantrel::NormalizeLineBreaks(ExchangeKeys("250") + Key("LRFICHA") + "=1002\r\n" +
                                                          vantrel::sim::SampleFicha(kSampleWithGuides));
    const std::vector<std::string> names = KeyNames(text);
    for (auto _ : state) {
        const vantrel::AnswerIndex index(text);
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(index.Lookup(Key(name)));
        }
    }
    state.counters["keys"] = static_cast<double>(names.size());
}
BENCHMARK(FichaAnswerIndexed)->Unit(benchmark::kMicrosecond);

void MissingKey(benchmark::State& state)
{
    std::string text = ExchangeKeys("250");
    for (int n = 1; text.size() < kHugeAnswerBytes; ++n) {
        text += IndexedKey("LBOBS_1", n) + "=N\xC3O RECEBER AP\xD3S O VENCIMENTO\r\n";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(LookupKey(Key("VEIPLACA"), text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(MissingKey)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
