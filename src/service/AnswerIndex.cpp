#include "service/AnswerIndex.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

namespace vantrel
{

namespace
{

constexpr char kLineFeed = '\n';
constexpr char kValueSeparator = '=';
constexpr std::size_t kMinSlots = 16;           // a power of two
constexpr std::size_t kPresizedSlotsCap = 4096; // a power of two
constexpr std::size_t kMaxKeysPerLine = 4;      // beyond it, an answer is not indexed
// A ficha's answer has a few hundred keys and as many ways to split them into a head and an item
// number; an answer with more is read again at each ItemsToVisit call instead of being kept split.
constexpr std::size_t kMaxItemKeys = 4096;

// Calls visit(head, n) for every way an occurrence of a key splits into a head and an item number
// n as IndexedKey writes it (decimal, no leading zero, an int): n is a tail of the run of digits
// the occurrence ends with.
template <typename Visit> void ForEachItemKey(std::string_view text, Visit&& visit)
{
    ForEachDelimitedRun(text, [&](std::string_view inner, std::size_t) {
        std::size_t digitsFrom = inner.size();
        while (digitsFrom > 0 && inner[digitsFrom - 1] >= '0' && inner[digitsFrom - 1] <= '9')
            --digitsFrom;
        for (std::size_t split = digitsFrom; split < inner.size(); ++split) {
            if (inner[split] == '0')
                continue;
            const std::string_view digits = inner.substr(split);
            int n = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (error == std::errc() && end == digits.data() + digits.size())
                visit(inner.substr(0, split), n);
        }
        return true;
    });
}

// Names holding a delimiter or a line feed are left to LookupKey. (A byte loop: find_first_of with
// a set of two calls memchr for every byte of the name.)
bool IndexedName(std::string_view name)
{
    return std::none_of(name.begin(), name.end(), [](char c) { return c == kKeyDelimiter || c == kLineFeed; });
}

} // namespace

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
    // An answer of the service has one key to a line. The table grows with the distinct keys found,
    // up to a few a line: a hostile answer (millions of different keys on one line) stops the
    // indexing there, and a key not found in the part indexed is looked for after it, as LookupKey
    // does. The index never takes more memory than a few slots a line.
    std::size_t lines = 1;
    for (const char c : text)
        lines += c == kLineFeed ? 1 : 0; // a loop the compiler vectorises (std::count here it did not)
    const std::size_t maxKeys = kMaxKeysPerLine * lines + kMinSlots;
    std::size_t keys = 0;
    // Sized at once for a key a line (a ficha's answer: a few hundred), so that it need not grow
    // step by step from the smallest table; a larger answer starts at the cap and grows as before.
    slots_.assign(std::clamp(std::bit_ceil(2 * lines), kMinSlots, kPresizedSlotsCap), Slot{});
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
            const std::size_t hash = std::hash<std::string_view>{}(key);
            Slot* slot = &FindSlot(key, hash);
            if (slot->keyLength == 0) { // the first occurrence
                if (keys == maxKeys) {
                    indexedUpTo_ = open; // keys from here on are looked for in the text
                    return;
                }
                // At least twice the keys: the table never fills and stays half empty or more.
                if (2 * (keys + 1) > slots_.size()) {
                    Grow();
                    slot = &FindSlot(key, hash);
                }
                ++keys;
                if (!separatorKnown || separator < open) {
                    separator = std::min(text.find(kValueSeparator, open), text.size());
                    separatorKnown = true;
                }
                slot->hash = hash;
                slot->keyBegin = static_cast<std::uint32_t>(open);
                slot->keyLength = static_cast<std::uint32_t>(key.size());
                if (separator < lineEnd) {
                    const std::string_view value = TrimValue(text.substr(separator + 1, lineEnd - separator - 1));
                    slot->valueBegin = static_cast<std::uint32_t>(value.data() - text.data());
                    slot->valueLength = static_cast<std::uint32_t>(value.size());
                }
            }
        }
        open = close;
    }
}

void AnswerIndex::Grow()
{
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.keyLength == 0) {
            continue;
        }
        std::size_t i = slot.hash & mask;
        while (slots_[i].keyLength != 0) {
            i = (i + 1) & mask;
        }
        slots_[i] = slot;
    }
}

AnswerIndex::Slot& AnswerIndex::FindSlot(std::string_view key, std::size_t hash)
{
    return const_cast<Slot&>(std::as_const(*this).FindSlot(key, hash));
}

const AnswerIndex::Slot& AnswerIndex::FindSlot(std::string_view key, std::size_t hash) const
{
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
                           IndexedName(key.substr(1, key.size() - 2));
    if (!indexable) {
        return LookupKey(key, *text_);
    }
    const Slot& slot = FindSlot(key, std::hash<std::string_view>{}(key));
    if (slot.keyLength == 0 && indexedUpTo_ != std::string::npos) {
        // Not before the point where indexing stopped; its first occurrence, if any, is after it,
        // and its line runs forward from there.
        return LookupKey(key, std::string_view(*text_).substr(indexedUpTo_));
    }
    return text_->substr(slot.valueBegin, slot.valueLength); // an empty slot: an absent key, no value
}

std::vector<int> AnswerIndex::ItemsToVisit(std::span<const std::string_view> names, int count) const
{
    // The answer is read once, at the first call, for every table's names at once: the import asks
    // for values, pendencies and guides in turn. An answer that splits into more item keys than a
    // real one ever does is read again at each call instead, so that it cannot make the table grow.
    const std::hash<std::string_view> hashOf;
    if (!itemKeysRead_) {
        itemKeysRead_ = true;
        ForEachItemKey(*text_, [&](std::string_view head, int n) {
            if (tooManyItemKeys_)
                return;
            tooManyItemKeys_ = itemKeys_.size() == kMaxItemKeys;
            if (!tooManyItemKeys_)
                itemKeys_.push_back(ItemKey{hashOf(head), head, n});
        });
        if (tooManyItemKeys_)
            std::vector<ItemKey>().swap(itemKeys_);
        std::sort(itemKeys_.begin(), itemKeys_.end(),
                  [](const ItemKey& a, const ItemKey& b) { return a.hash < b.hash; });
    }
    std::vector<int> items;
    if (!tooManyItemKeys_) {
        for (const std::string_view name : names) {
            const std::size_t hash = hashOf(name);
            auto it = std::lower_bound(itemKeys_.begin(), itemKeys_.end(), hash,
                                       [](const ItemKey& key, std::size_t h) { return key.hash < h; });
            for (; it != itemKeys_.end() && it->hash == hash; ++it) {
                if (it->head == name && it->number <= count)
                    items.push_back(it->number);
            }
        }
    } else {
        const std::unordered_set<std::string_view> wanted(names.begin(), names.end());
        ForEachItemKey(*text_, [&](std::string_view head, int n) {
            if (n <= count && wanted.contains(head))
                items.push_back(n);
        });
    }
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    // The first number without a key: 1 when the items do not start there, else the first gap.
    int firstAbsent = 1;
    for (const int n : items) {
        if (n != firstAbsent)
            break;
        ++firstAbsent;
    }
    if (firstAbsent <= count)
        items.insert(std::lower_bound(items.begin(), items.end(), firstAbsent), firstAbsent);
    return items;
}

} // namespace vantrel
