#pragma once

#include "service/AnswerText.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel
{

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
    // The item numbers a loop over items 1 to count has to visit, in order: every n up to count for
    // which a key 0xBF name n 0xBF of one of the names occurs in the text (as IndexedKey writes it),
    // and the first n from 1 for which none does, if it is not above count. The items left out have
    // all these keys absent, as the first such item has: a loop whose absent item ends it, or that
    // passes it over, comes out the same, while a count of 2^31-1 costs no more than the answer's
    // own items.
    std::vector<int> ItemsToVisit(std::span<const std::string_view> names, int count) const;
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
    // The key's slot, or the empty slot where it would go; hash is the key's.
    const Slot& FindSlot(std::string_view key, std::size_t hash) const;
    Slot& FindSlot(std::string_view key, std::size_t hash);
    void Grow(); // twice the slots, the keys placed again

    std::unique_ptr<const std::string> text_;
    std::vector<Slot> slots_; // first occurrences of the keys: a power-of-two table, half empty or more
    // Where indexing stopped, the text holding more different keys than a few a line; npos: whole.
    std::size_t indexedUpTo_ = std::string::npos;
    // For ItemsToVisit, made at its first call: every way an occurrence of a key 0xBF head n 0xBF
    // splits into a head and a number, in the order of the heads' hashes, so that a table's names
    // are each found by a binary search, without a node or a vector per head.
    struct ItemKey
    {
        std::size_t hash = 0; // of the head
        std::string_view head;
        int number = 0;
    };
    mutable std::vector<ItemKey> itemKeys_;
    mutable bool itemKeysRead_ = false;
    mutable bool tooManyItemKeys_ = false;
};

} // namespace vantrel
