#include "service/AnswerCheck.h"

#include "service/AnswerText.h"

#include <algorithm>
#include <unordered_set>

namespace vantrel
{

namespace
{

constexpr unsigned char kLastBlankByte = 32;
// A real ficha reads a few hundred keys; one of 150,000 bank guides reads 300,000 and must still
// import. The answer's own size bounds what the set can hold, and this bounds it further.
constexpr std::size_t kMaxKeysRead = 1u << 20;

bool IsNameByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsKeyName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), IsNameByte);
}

// Calls visit(name, position of the opening delimiter) for every occurrence of a key in text, in
// order. visit returns false to stop.
template <typename Visit> void ForEachKey(std::string_view text, Visit&& visit)
{
    ForEachDelimitedRun(text,
                        [&](std::string_view name, std::size_t open) { return !IsKeyName(name) || visit(name, open); });
}

// Only blanks and control bytes stand between the line's start and position.
bool StartsLine(std::string_view text, std::size_t position)
{
    while (position > 0) {
        const char c = text[position - 1];
        if (c == '\n')
            return true;
        if (static_cast<unsigned char>(c) > kLastBlankByte)
            return false;
        --position;
    }
    return true;
}

} // namespace

std::optional<std::string> KeyAfterNul(std::string_view body, const KeyNamePredicate& reads)
{
    const std::size_t nul = body.find('\0');
    if (nul == std::string_view::npos)
        return std::nullopt;
    std::optional<std::string> found;
    ForEachKey(body.substr(nul + 1), [&](std::string_view name, std::size_t) {
        if (!reads(name))
            return true;
        found = std::string(name);
        return false;
    });
    return found;
}

std::optional<std::string> MisplacedKey(std::string_view text, const KeyNamePredicate& reads)
{
    // Only the keys read are kept, and an answer with more different ones than kMaxKeysRead is
    // refused before the set grows with it.
    std::unordered_set<std::string_view> seen;
    std::optional<std::string> found;
    ForEachKey(text, [&](std::string_view name, std::size_t position) {
        if (!reads(name) || !seen.insert(name).second)
            return true; // not read, or not its first occurrence: a lookup never takes it
        if (seen.size() > kMaxKeysRead)
            throw AnswerRejected("the ficha answer holds more than " + std::to_string(kMaxKeysRead) +
                                 " different keys that the import reads");
        if (StartsLine(text, position))
            return true;
        found = std::string(name);
        return false;
    });
    return found;
}

void CheckFichaAnswer(std::string_view body, std::string_view text, const KeyNamePredicate& reads)
{
    if (const auto key = KeyAfterNul(body, reads))
        throw AnswerRejected("the ficha answer holds a NUL byte and the key " + *key +
                             " after it: the answer would be read only in part");
    if (const auto key = MisplacedKey(text, reads))
        throw AnswerRejected("the key " + *key +
                             " occurs first inside another line's value: the ficha answer is not read from it");
}

} // namespace vantrel
