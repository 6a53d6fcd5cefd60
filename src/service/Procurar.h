#pragma once

// The service's answers: lines of 0xBF NAME 0xBF "=" value. Bytes are Windows-1252 and are never
// converted here. Keys are looked up one at a time in the answer text held by its holder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel
{

inline constexpr char kKeyDelimiter = '\xBF';

// "\xBF" + name + "\xBF"
std::string Key(std::string_view name);
// "\xBF" + name + n in decimal + "\xBF", the key of item n (from 1) of a repeated field.
std::string IndexedKey(std::string_view name, int n);

// The value of a key in an answer text, trimmed of bytes <= 32 at both ends; empty when absent.
std::string LookupKey(std::string_view key, std::string_view text);

// LookupKey over one answer text that is read many times, as the poll answer is (one ¿LRFICHAn¿ per
// ficha): the first occurrence of every key of the form 0xBF name 0xBF is found in one pass, so a
// lookup no longer scans the text from its start and N indexed lookups cost O(N), not O(N^2).
// Names holding a line feed are no keys of a line; they too are left to LookupKey. The index holds
// a few different keys a line at most: in an answer with far more, keys not in the part indexed
// are looked for in the rest of the text, which bounds the index's memory by the answer's lines.
// Lookup gives exactly LookupKey's result for every key; keys of another form (a lone 0xBF, a name
// holding 0xBF) are passed on to LookupKey itself. The index holds its own copy of the text.
class AnswerIndex
{
public:
    AnswerIndex();
    explicit AnswerIndex(std::string_view text);
    AnswerIndex(AnswerIndex&&) noexcept;
    AnswerIndex& operator=(AnswerIndex&&) noexcept;
    AnswerIndex(const AnswerIndex&) = delete;
    AnswerIndex& operator=(const AnswerIndex&) = delete;
    ~AnswerIndex();

    std::string Lookup(std::string_view key) const;
    const std::string& text() const { return *text_; }
    // The highest item number n for which a key 0xBF name n 0xBF of one of the names occurs in the
    // text (as IndexedKey writes it); 0 when none does. Every item above it has all these keys absent.
    int HighestItem(std::span<const std::string_view> names) const;
    // Slots of the index (for tests of its memory): a few per line of the answer at most.
    std::size_t slotCount() const { return slots_.size(); }

private:
    struct Slot
    {
        std::size_t hash = 0;
        std::uint32_t keyBegin = 0;
        std::uint32_t keyLength = 0; // 0: an empty slot (a key is two bytes at least)
        std::uint32_t valueBegin = 0;
        std::uint32_t valueLength = 0;
    };
    // The key's slot, or the empty slot where it would go.
    const Slot& FindSlot(std::string_view key) const;
    Slot& FindSlot(std::string_view key);
    void Grow(); // twice the slots, the keys placed again

    std::unique_ptr<const std::string> text_;
    std::vector<Slot> slots_; // first occurrences of the keys: a power-of-two table, half empty or more
    // Where indexing stopped, the text holding more different keys than a few a line; npos: whole.
    std::size_t indexedUpTo_ = std::string::npos;
};

// 1-based position of the first occurrence of needle at or after offset; 0 when none.
int SearchFrom(std::string_view needle, std::string_view text, int offset);

// The text without . - / \ | , [ ] ( ) * _ blank #
std::string StripPunctuation(std::string_view text);

// Line breaks made uniform (CR LF; lone CR and lone LF become CR LF); text cut at the first NUL.
std::string NormalizeLineBreaks(std::string_view bytes);

// Thrown when the response file cannot be written or read back.
class ResponseFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Passes an answer body through the response file into its holder: the file is deleted, written
// with the body's exact bytes and read back; the holder's text becomes what was read, with line
// breaks made uniform and cut at the first NUL.
void LoadAnswer(std::string_view body, const std::filesystem::path& responseFile, std::string& holder);

} // namespace vantrel
