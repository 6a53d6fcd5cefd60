#include "service/Procurar.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

namespace vantrel
{

namespace
{

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kValueSeparator = '=';
constexpr unsigned char kLastBlankByte = 32;                // trimming removes every byte up to and including the blank
constexpr std::string_view kNotInIndexedNames{"\xBF\n", 2}; // names the answer index leaves to LookupKey
constexpr std::size_t kMinSlots = 16;                       // a power of two
constexpr std::string_view kPunctuation = ".-/\\|,[]()*_ #";

bool IsTrimmed(char c)
{
    return static_cast<unsigned char>(c) <= kLastBlankByte;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsTrimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsTrimmed(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& file, int error)
{
    throw ResponseFileError(std::string(what) + " response file " + file.string() + ": " +
                            std::generic_category().message(error));
}

void WriteResponseFile(std::string_view body, const std::filesystem::path& file)
{
    FileHandle out(std::fopen(file.c_str(), "wb"));
    if (!out) {
        ThrowFileError("cannot create", file, errno);
    }
    if (!body.empty() && std::fwrite(body.data(), 1, body.size(), out.get()) != body.size()) {
        ThrowFileError("cannot write", file, errno);
    }
    // A failed close can lose buffered bytes, so it counts as a failed write.
    if (std::fclose(out.release()) != 0) {
        ThrowFileError("cannot write", file, errno);
    }
}

std::string ReadResponseFile(const std::filesystem::path& file)
{
    FileHandle in(std::fopen(file.c_str(), "rb"));
    if (!in) {
        ThrowFileError("cannot open", file, errno);
    }
    std::string bytes;
    constexpr std::size_t kChunk = 64 * 1024;
    char buffer[kChunk];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, kChunk, in.get())) > 0) {
        bytes.append(buffer, got);
    }
    if (std::ferror(in.get())) {
        ThrowFileError("cannot read", file, errno);
    }
    return bytes;
}

} // namespace

std::string Key(std::string_view name)
{
    std::string key;
    key.reserve(name.size() + 2);
    key += kKeyDelimiter;
    key += name;
    key += kKeyDelimiter;
    return key;
}

std::string IndexedKey(std::string_view name, int n)
{
    std::string key;
    key += kKeyDelimiter;
    key += name;
    key += std::to_string(n);
    key += kKeyDelimiter;
    return key;
}

int SearchFrom(std::string_view needle, std::string_view text, int offset)
{
    if (needle.empty() || text.empty()) {
        return 0;
    }
    // Positions before the first byte do not exist: such an offset searches the whole text.
    const std::size_t start = offset < 1 ? 0 : static_cast<std::size_t>(offset) - 1;
    if (start >= text.size() || text.size() - start < needle.size()) {
        return 0;
    }
    const std::size_t found = text.find(needle, start);
    if (found == std::string_view::npos || found >= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(found) + 1;
}

std::string LookupKey(std::string_view key, std::string_view text)
{
    const int position = SearchFrom(key, text, 1);
    if (position == 0) {
        return {};
    }
    // The key's own line runs to the next line feed, or to the end of the text on a last line
    // without one. The value is what follows the first "=" on that line; a line without "=" has
    // no value, so nothing is ever taken from the key's own name or from a later line.
    std::string_view line = text.substr(static_cast<std::size_t>(position) - 1);
    const std::size_t lineEnd = line.find(kLineFeed);
    if (lineEnd != std::string_view::npos) {
        line = line.substr(0, lineEnd);
    }
    const std::size_t separator = line.find(kValueSeparator);
    if (separator == std::string_view::npos) {
        return {};
    }
    return std::string(Trim(line.substr(separator + 1)));
}

AnswerIndex::AnswerIndex() : text_(std::make_unique<const std::string>()), slots_(kMinSlots) {}

AnswerIndex::AnswerIndex(std::string_view source) : text_(std::make_unique<const std::string>(source))
{
    const std::string_view text = *text_;
    // SearchFrom reports no occurrence that starts beyond the largest int; neither does the index.
    const std::size_t searchable = std::min(text.size(), static_cast<std::size_t>(std::numeric_limits<int>::max()));
    // A key 0xBF name 0xBF whose name holds no 0xBF can only occur from one delimiter to the next, so
    // the pairs of neighbouring delimiters are every such key that occurs, first occurrences first.
    // The line end and the first "=" at or after each first occurrence are found by cursors that only
    // move forward, which keeps the whole pass linear however the keys share their lines.
    std::size_t lineEnd = 0;
    std::size_t separator = 0;
    bool lineEndKnown = false;
    bool separatorKnown = false;
    // Open addressing in one flat array: a lookup touches one slot and the key's bytes, which keeps
    // large poll answers fast where a node per key would miss the cache several times.
    const auto delimiters = static_cast<std::size_t>(std::count(text.begin(), text.end(), kKeyDelimiter));
    std::size_t capacity = kMinSlots;
    // Neighbouring delimiters make at most delimiters - 1 keys, so the table never fills; with one
    // key to a line (two delimiters each), the usual answer, it stays half empty or less.
    while (capacity < delimiters) {
        capacity *= 2;
    }
    slots_.assign(capacity, Slot{});
    std::size_t open = text.find(kKeyDelimiter);
    while (open != std::string_view::npos && open < searchable) {
        const std::size_t close = text.find(kKeyDelimiter, open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        if (!lineEndKnown || lineEnd < open) {
            lineEnd = std::min(text.find(kLineFeed, open), text.size());
            lineEndKnown = true;
        }
        // From the end of one key line to the start of the next is no key anyone asks for: such
        // names (holding a line feed) are left to LookupKey, which halves the index.
        const std::string_view key = text.substr(open, close - open + 1);
        if (lineEnd > close) {
            Slot& slot = FindSlot(key);
            if (slot.keyLength == 0) { // the first occurrence
                if (!separatorKnown || separator < open) {
                    separator = std::min(text.find(kValueSeparator, open), text.size());
                    separatorKnown = true;
                }
                slot.hash = std::hash<std::string_view>{}(key);
                slot.keyBegin = static_cast<std::uint32_t>(open);
                slot.keyLength = static_cast<std::uint32_t>(key.size());
                if (separator < lineEnd) {
                    const std::string_view value = Trim(text.substr(separator + 1, lineEnd - separator - 1));
                    slot.valueBegin = static_cast<std::uint32_t>(value.data() - text.data());
                    slot.valueLength = static_cast<std::uint32_t>(value.size());
                }
            }
        }
        open = close;
    }
}

AnswerIndex::Slot& AnswerIndex::FindSlot(std::string_view key)
{
    return const_cast<Slot&>(std::as_const(*this).FindSlot(key));
}

const AnswerIndex::Slot& AnswerIndex::FindSlot(std::string_view key) const
{
    const std::size_t hash = std::hash<std::string_view>{}(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.keyLength == 0 ||
            (slot.hash == hash && std::string_view(*text_).substr(slot.keyBegin, slot.keyLength) == key)) {
            return slot;
        }
    }
}

AnswerIndex::AnswerIndex(AnswerIndex&&) noexcept = default;
AnswerIndex& AnswerIndex::operator=(AnswerIndex&&) noexcept = default;
AnswerIndex::~AnswerIndex() = default;

std::string AnswerIndex::Lookup(std::string_view key) const
{
    const bool indexable = key.size() >= 2 && key.front() == kKeyDelimiter && key.back() == kKeyDelimiter &&
                           key.substr(1, key.size() - 2).find_first_of(kNotInIndexedNames) == std::string_view::npos;
    if (!indexable) {
        return LookupKey(key, *text_);
    }
    const Slot& slot = FindSlot(key);
    return text_->substr(slot.valueBegin, slot.valueLength); // an empty slot: an absent key, no value
}

std::string StripPunctuation(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (kPunctuation.find(c) == std::string_view::npos) {
            result += c;
        }
    }
    return result;
}

std::string NormalizeLineBreaks(std::string_view bytes)
{
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
        bytes = bytes.substr(0, nul);
    }
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == kCarriageReturn) {
            text += "\r\n";
            if (i + 1 < bytes.size() && bytes[i + 1] == kLineFeed) {
                ++i;
            }
        } else if (c == kLineFeed) {
            text += "\r\n";
        } else {
            text += c;
        }
    }
    return text;
}

void LoadAnswer(std::string_view body, const std::filesystem::path& responseFile, std::string& holder)
{
    std::error_code ignored;
    std::filesystem::remove(responseFile, ignored);
    WriteResponseFile(body, responseFile);
    // The holder changes only once the whole file has been read back.
    holder = NormalizeLineBreaks(ReadResponseFile(responseFile));
}

} // namespace vantrel
