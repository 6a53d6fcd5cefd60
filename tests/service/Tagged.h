#pragma once

// Answer texts written in tests as they are read: "¿SSP¿=00123". The source is UTF-8, so each ¿
// (C2 BF) becomes the single delimiter byte 0xBF of the Windows-1252 text; every other byte stays.

#include <string>
#include <string_view>

namespace vantrel::test
{

inline std::string Tagged(std::string_view source)
{
    constexpr std::string_view kInvertedQuestionMark = "\xC2\xBF";
    std::string text;
    text.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source.substr(i, kInvertedQuestionMark.size()) == kInvertedQuestionMark) {
            text += '\xBF';
            ++i;
        } else {
            text += source[i];
        }
    }
    return text;
}

} // namespace vantrel::test
