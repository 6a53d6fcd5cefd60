/*
 * Rewrites a statement in one pass from left to right: quoted text and comments are copied
 * through, and each :NAME becomes a question mark. Names are stored in upper case, so lookups
 * through indexOf need an upper-case name, which ToUpperAscii provides. The helpers treat ASCII
 * letters alone and do not depend on the locale.
 */
#include "db/NamedParameters.h"

#include <algorithm>

namespace vantrel::db
{

namespace
{

bool IsIdentifierStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsIdentifierChar(char c)
{
    return IsIdentifierStart(c) || (c >= '0' && c <= '9') || c == '$';
}

// Bracket pairs differ, while any other delimiter closes itself: q'{a}' ends at }' and q'!a!' at
// !'.
char ClosingOf(char open)
{
    switch (open) {
    case '(':
        return ')';
    case '[':
        return ']';
    case '{':
        return '}';
    case '<':
        return '>';
    default:
        return open;
    }
}

} // namespace

size_t ParsedSql::indexOf(const std::string& upperName) const
{
    const auto it = std::find(names.begin(), names.end(), upperName);
    return static_cast<size_t>(it - names.begin());
}

std::string ToUpperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

ParsedSql ParseNamedParameters(const std::string& sql)
{
    ParsedSql out;
    // A parameter takes at least two characters and leaves one, so the result is never longer than
    // the input.
    out.positional.reserve(sql.size());
    const size_t n = sql.size();
    size_t i = 0;
    // Copies sql[i, end) unchanged and moves on.
    auto copyTo = [&](size_t end) {
        end = std::min(end, n);
        out.positional.append(sql, i, end - i);
        i = end;
    };
    while (i < n) {
        const char c = sql[i];
        const char next = i + 1 < n ? sql[i + 1] : '\0';
        if (c == '\'' || c == '"') {
            // A doubled quote inside ends one quoted run and starts the next, which comes out the same.
            const size_t close = sql.find(c, i + 1);
            copyTo(close == std::string::npos ? n : close + 1);
        } else if (c == '-' && next == '-') {
            // With no further line break, find returns npos, which copyTo cuts to the end of the
            // text.
            copyTo(sql.find('\n', i));
        } else if (c == '/' && next == '*') {
            const size_t close = sql.find("*/", i + 2);
            copyTo(close == std::string::npos ? n : close + 2);
        } else if ((c == 'q' || c == 'Q') && next == '\'' && i + 2 < n && (i == 0 || !IsIdentifierChar(sql[i - 1]))) {
            // Alternative string literal q'{...}'.
            const std::string closing{ClosingOf(sql[i + 2]), '\''};
            const size_t close = sql.find(closing, i + 3);
            copyTo(close == std::string::npos ? n : close + 2);
        } else if (c == ':' && IsIdentifierStart(next)) {
            size_t end = i + 1;
            while (end < n && IsIdentifierChar(sql[end]))
                ++end;
            std::string name = ToUpperAscii(sql.substr(i + 1, end - i - 1));
            // For "a = :id or b = :Id" the first name gets index 0 and the second finds it again:
            // names is {ID} and nameOfPosition is {0, 0}.
            size_t index = out.indexOf(name);
            if (index == out.names.size())
                out.names.push_back(std::move(name));
            out.nameOfPosition.push_back(index);
            out.positional += '?';
            i = end;
        } else {
            out.positional += c;
            ++i;
        }
    }
    return out;
}

} // namespace vantrel::db
