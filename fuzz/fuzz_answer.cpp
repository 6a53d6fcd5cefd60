// Answer texts: line breaks made uniform, key lookup, substring search and punctuation removal,
// each checked against a plain reference written for this harness.
//
// Input: the answer body, followed by the trailer bytes the data provider takes from the end
// (a selector, a search offset and an item number), so seed files are readable answers.

#include "service/AnswerText.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

using namespace vantrel;

namespace
{

constexpr std::size_t kMaxKeysFromInput = 16;
constexpr std::size_t kMaxKeyLength = 48;
constexpr int kMaxItemNumber = 120;
// One input in this many also passes through the response file; the rest stay in memory.
constexpr std::uint8_t kFileRoundTripEvery = 16;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_answer: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        Fail(what);
    }
}

bool IsTrimmedByte(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// The line-break rule byte by byte: CR LF stays, a lone CR or LF becomes CR LF, NUL ends the text.
std::string ReferenceNormalize(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            out += "\r\n";
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += bytes[i];
        }
    }
    return out;
}

// Position search by a plain double loop; offsets below 1 search the whole text.
int ReferenceSearchFrom(std::string_view needle, std::string_view text, int offset)
{
    if (needle.empty() || text.empty()) {
        return 0;
    }
    const std::size_t start = offset < 1 ? 0 : static_cast<std::size_t>(offset) - 1;
    for (std::size_t p = start; p < text.size() && text.size() - p >= needle.size(); ++p) {
        std::size_t k = 0;
        while (k < needle.size() && text[p + k] == needle[k]) {
            ++k;
        }
        if (k == needle.size()) {
            return static_cast<int>(p) + 1;
        }
    }
    return 0;
}

// The lookup rule: the first occurrence of the key; its line runs to the next LF or the end of the
// text; the value is what follows the first "=" on that line, trimmed of bytes <= 32; no "=", no value.
std::string ReferenceLookup(std::string_view key, std::string_view text)
{
    const int position = ReferenceSearchFrom(key, text, 1);
    if (position == 0) {
        return {};
    }
    std::size_t i = static_cast<std::size_t>(position) - 1;
    while (i < text.size() && text[i] != '\n' && text[i] != '=') {
        ++i;
    }
    if (i == text.size() || text[i] == '\n') {
        return {};
    }
    std::size_t begin = i + 1;
    std::size_t end = begin;
    while (end < text.size() && text[end] != '\n') {
        ++end;
    }
    while (begin < end && IsTrimmedByte(text[begin])) {
        ++begin;
    }
    while (end > begin && IsTrimmedByte(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

bool IsPunctuation(char c)
{
    constexpr std::array<char, 14> kRemoved = {'.', '-', '/', '\\', '|', ',', '[', ']', '(', ')', '*', '_', ' ', '#'};
    for (const char r : kRemoved) {
        if (c == r) {
            return true;
        }
    }
    return false;
}

void CheckNormalized(std::string_view bytes, const std::string& text)
{
    Check(text == ReferenceNormalize(bytes), "NormalizeLineBreaks differs from the reference");
    Check(text.find('\0') == std::string::npos, "NormalizeLineBreaks kept a NUL");
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            Check(i + 1 < text.size() && text[i + 1] == '\n', "lone CR after NormalizeLineBreaks");
        } else if (text[i] == '\n') {
            Check(i > 0 && text[i - 1] == '\r', "lone LF after NormalizeLineBreaks");
        }
    }
    Check(NormalizeLineBreaks(text) == text, "NormalizeLineBreaks is not idempotent");
}

void CheckLookup(std::string_view key, std::string_view text)
{
    const std::string value = LookupKey(key, text);
    if (!value.empty()) {
        Check(!IsTrimmedByte(value.front()) && !IsTrimmedByte(value.back()), "LookupKey value not trimmed");
        Check(text.find(value) != std::string_view::npos, "LookupKey value is not part of the text");
        Check(value.find('\n') == std::string::npos, "LookupKey value spans a line feed");
    }
    Check(value == ReferenceLookup(key, text), "LookupKey differs from the reference");
}

void CheckSearch(std::string_view needle, std::string_view text, int offset)
{
    const int found = SearchFrom(needle, text, offset);
    Check(found == ReferenceSearchFrom(needle, text, offset), "SearchFrom differs from the reference");
    if (found != 0) {
        const auto at = static_cast<std::size_t>(found) - 1;
        Check(found >= offset && at + needle.size() <= text.size(), "SearchFrom position out of range");
        Check(text.substr(at, needle.size()) == needle, "SearchFrom position does not hold the needle");
    }
}

void CheckStrip(std::string_view text)
{
    const std::string stripped = StripPunctuation(text);
    std::string expected;
    for (const char c : text) {
        if (!IsPunctuation(c)) {
            expected += c;
        }
    }
    Check(stripped == expected, "StripPunctuation differs from the reference");
    Check(StripPunctuation(stripped) == stripped, "StripPunctuation is not idempotent");
}

// Keys as they appear in the text: from each 0xBF to the next one, delimiters included; also
// the same key without its closing delimiter, which must find the same place or an earlier one.
std::vector<std::string> KeysFromText(std::string_view text)
{
    std::vector<std::string> keys;
    std::size_t from = 0;
    while (keys.size() < kMaxKeysFromInput) {
        const std::size_t open = text.find(kKeyDelimiter, from);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find(kKeyDelimiter, open + 1);
        if (close == std::string_view::npos || close - open + 1 > kMaxKeyLength) {
            break;
        }
        keys.emplace_back(text.substr(open, close - open + 1));
        keys.emplace_back(text.substr(open, close - open));
        from = close + 1;
    }
    return keys;
}

// A response file of this process's own, removed at exit.
struct ResponseFile
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vantrel-fuzz-answer-" + std::to_string(getpid()) + ".tmp");
    ~ResponseFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
} responseFile;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const auto selector = provider.ConsumeIntegral<std::uint8_t>();
    const auto offset = provider.ConsumeIntegral<int>();
    const int item = provider.ConsumeIntegralInRange<int>(0, kMaxItemNumber);
    const std::string body = provider.ConsumeRemainingBytesAsString();

    const std::string text = NormalizeLineBreaks(body);
    CheckNormalized(body, text);

    if (selector % kFileRoundTripEvery == 0) {
        std::string holder = "previous answer";
        LoadAnswer(body, responseFile.path, holder);
        Check(holder == text, "LoadAnswer holder differs from the normalized body");
    }

    const std::array<std::string, 10> fixedKeys = {
        Key("CODIGO_RETORNO"),
        Key("CODIGO_TR"),
        Key("SSP"),
        Key("CPF_CNPJ"),
        Key("QUANTIDADE_PROC"),
        IndexedKey("LRFICHA", item),
        Key("LROBSERVACAO"),
        IndexedKey("LPMOTIVO", item),
        Key("codigo_tr"),
        std::string(1, kKeyDelimiter),
    };
    for (const std::string& key : fixedKeys) {
        CheckLookup(key, text);
        CheckLookup(key, body);
    }
    for (const std::string& key : KeysFromText(text)) {
        CheckLookup(key, text);
        CheckSearch(key, text, offset);
    }

    // Needles cut from the body itself, at places and lengths taken from the trailer.
    if (!body.empty()) {
        const std::size_t start = static_cast<std::size_t>(selector) % body.size();
        const std::size_t length = static_cast<std::size_t>(item) % (body.size() - start + 1);
        const std::string_view needle = std::string_view(body).substr(start, length);
        CheckSearch(needle, body, offset);
        CheckSearch(needle, body, static_cast<int>(start) + 1);
        CheckSearch(needle, body, offset % (static_cast<int>(body.size()) + 2));
        CheckLookup(needle, body);
    }

    CheckStrip(body);
    return 0;
}
