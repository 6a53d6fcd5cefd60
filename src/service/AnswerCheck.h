#pragma once

// Checks on a ficha's answer before anything of it is stored or confirmed: the answer text is read
// as always (cut at the first NUL, each key's first occurrence), and these checks refuse the
// answers in which that reading would take a key's value from the wrong place or lose keys.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel
{

// A ficha answer that cannot be read safely; what() names the key and the reason.
class AnswerRejected : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Whether a key's name (without its delimiters) is one the reader of the answer asks for.
using KeyNamePredicate = std::function<bool(std::string_view name)>;

// The name of the first key that reads() asks for (0xBF name 0xBF, the name of upper-case letters,
// digits and underscores) after the body's first NUL: a key the answer text, cut there, has lost.
// Keys nobody reads are passed over: losing them changes nothing, and an answer of random bytes
// spells one now and then.
std::optional<std::string> KeyAfterNul(std::string_view body, const KeyNamePredicate& reads);

// The name of the first key that reads() asks for whose first occurrence in the answer text is
// not at the start of its line (blanks before it allowed): inside another line's value, where a
// lookup would take it from. AnswerRejected when the text holds more than 2^20 different keys
// that reads() asks for (a ficha has a few hundred).
std::optional<std::string> MisplacedKey(std::string_view text, const KeyNamePredicate& reads);

// Throws AnswerRejected when KeyAfterNul or MisplacedKey finds a key.
void CheckFichaAnswer(std::string_view body, std::string_view text, const KeyNamePredicate& reads);

} // namespace vantrel
