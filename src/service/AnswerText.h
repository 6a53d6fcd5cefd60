#pragma once

// The service's answers: lines of 0xBF NAME 0xBF "=" value. Bytes are Windows-1252 and are never
// converted here. Keys are looked up one at a time in the answer text held by its holder.

#include <filesystem>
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

// Calls visit(inner, position of the opening delimiter) with the bytes between every pair of
// neighbouring delimiters in text, in order. A key's name holds no delimiter, so every occurrence
// of a key is one of these runs, and each run is looked at once. visit returns false to stop.
template <typename Visit> void ForEachDelimitedRun(std::string_view text, Visit&& visit)
{
    std::size_t open = text.find(kKeyDelimiter);
    while (open != std::string_view::npos) {
        const std::size_t close = text.find(kKeyDelimiter, open + 1);
        if (close == std::string_view::npos || !visit(text.substr(open + 1, close - open - 1), open))
            return;
        open = close;
    }
}

// The value of a key in an answer text, trimmed of bytes <= 32 at both ends; empty when absent.
std::string LookupKey(std::string_view key, std::string_view text);
// A value as LookupKey gives it: the text without the bytes <= 32 at both ends.
std::string_view TrimValue(std::string_view text);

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

// Passes an answer body through the response file into its holder: the body's exact bytes are
// written to a new file, read back and the file put in place of the response file (mode 0600);
// the holder's text becomes what was read, with line
// breaks made uniform and cut at the first NUL.
void LoadAnswer(std::string_view body, const std::filesystem::path& responseFile, std::string& holder);

} // namespace vantrel
