#pragma once

// The service's answers as the agent receives them: Windows-1252 bytes, one key a line, written
// 0xBF NAME 0xBF "=" value CR LF. Every test that makes an answer, a ficha's record or a part of one
// makes it here.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::test
{

using AnswerLines = std::vector<std::pair<std::string, std::string>>;

// An answer of the regular form: each key on its own line, in the order given.
inline std::string AnswerText(const AnswerLines& lines)
{
    std::string text;
    for (const auto& [name, value] : lines)
        text += "\xBF" + name + "\xBF=" + value + "\r\n";
    return text;
}

// A text written as it is read, "¿SSP¿=00123": for the texts that leave the regular form on purpose
// (no final line break, lone line feeds, keys inside values ...). The source is UTF-8, so each ¿
// (C2 BF) becomes the single delimiter byte 0xBF; every other byte stays as written.
inline std::string SpelledAnswer(std::string_view source)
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

// A ficha that imports cleanly: a vehicle, its owner and one value; `extra` keys are appended.
inline std::string SimpleFicha(const std::string& chassis, const std::string& cpf, const std::string& plate,
                               const AnswerLines& extra = {})
{
    AnswerLines lines = {{"VEICHASSI", chassis},         {"VEIPLACA", plate},           {"PROCPF_CNPJ", cpf},
                         {"PRONOME", "JO\xC3O SILVA"},   {"LRCHASSI", chassis},         {"QTDE_VALOR", "1"},
                         {"LVCOD_PLANO_CONTAS1", "101"}, {"LVVALOR_RECEITA1", "10.00"}, {"LVDATA1", "2025-12-14"}};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return AnswerText(lines);
}

} // namespace vantrel::test
