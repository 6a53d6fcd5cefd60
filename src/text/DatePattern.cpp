#include "text/DatePattern.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace vantrel
{

namespace
{

// The separators of the workstation's Brazilian regional settings.
constexpr char kDateSeparator = '/';
constexpr char kTimeSeparator = ':';

constexpr int kYearsPerCentury = 100;
constexpr int kDaysPerWeek = 7;
// 17 November 1858, day zero of the modified Julian day count, was a Wednesday (Sunday = 0).
constexpr int kWeekdayOfDayZero = 3;

// Weekday and month names as the Brazilian Portuguese settings spell them, in Windows-1252 bytes.
// clang-format off
constexpr std::array<const char*, 7> kShortDayNames = {"dom", "seg", "ter", "qua", "qui", "sex", "s\xE1" "b"};
constexpr std::array<const char*, 7> kLongDayNames = {"domingo", "segunda-feira", "ter\xE7" "a-feira", "quarta-feira",
                                                      "quinta-feira", "sexta-feira", "s\xE1" "bado"};
// clang-format on
constexpr std::array<const char*, 12> kShortMonthNames = {"jan", "fev", "mar", "abr", "mai", "jun",
                                                          "jul", "ago", "set", "out", "nov", "dez"};
constexpr std::array<const char*, 12> kLongMonthNames = {"janeiro",  "fevereiro", "mar\xE7o", "abril",
                                                         "maio",     "junho",     "julho",    "agosto",
                                                         "setembro", "outubro",   "novembro", "dezembro"};

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ToAsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A number with at least `digits` digits, padded with zeros on the left.
void AppendNumber(std::string& out, int value, int digits)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
    out += buffer;
}

// One letter: no leading zero; two or more: two digits.
void AppendShortOrPadded(std::string& out, int value, size_t run)
{
    AppendNumber(out, value, run == 1 ? 1 : 2);
}

int TwoDigitYear(int year)
{
    return ((year % kYearsPerCentury) + kYearsPerCentury) % kYearsPerCentury;
}

int Weekday(const DateTime& when)
{
    const int64_t mjd = ToModifiedJulianDay(when.year, when.month, when.day);
    return static_cast<int>(((mjd + kWeekdayOfDayZero) % kDaysPerWeek + kDaysPerWeek) % kDaysPerWeek);
}

const char* NameOrEmpty(const auto& names, int64_t index)
{
    return index >= 0 && static_cast<uint64_t>(index) < names.size() ? names[static_cast<size_t>(index)] : "";
}

} // namespace

// Runs longer than the number forms: ddd and dddd give the weekday's short and long name, mmm and
// mmmm the month's (Brazilian Portuguese, Windows-1252); y and yy give two digits of the year, three
// or more y four; longer runs of h, n, s, e and of m taken as minutes give two digits. Letters other
// than d, m, n, s, h, y and e are copied like any other character, and so are quotes.
std::string FormatDateTime(std::string_view pattern, const DateTime& when)
{
    std::string out;
    out.reserve(pattern.size() + 8);
    // The element the last letter formed (upper case), so that m right after an hour means minutes.
    char lastToken = 0;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (!IsAsciiLetter(c)) {
            out += c == '/' ? kDateSeparator : c == ':' ? kTimeSeparator : c;
            ++i;
            continue;
        }
        // A run of the same letter in the same case is one element; "Dd" is two.
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;

        char token = ToAsciiUpper(c);
        if (token == 'M' && lastToken == 'H')
            token = 'N';
        lastToken = token;

        switch (token) {
        case 'D':
            if (run <= 2)
                AppendShortOrPadded(out, when.day, run);
            else
                out += NameOrEmpty(run == 3 ? kShortDayNames : kLongDayNames, Weekday(when));
            break;
        case 'M':
            if (run <= 2)
                AppendShortOrPadded(out, when.month, run);
            else
                out += NameOrEmpty(run == 3 ? kShortMonthNames : kLongMonthNames, int64_t{when.month} - 1);
            break;
        case 'Y':
            if (run <= 2)
                AppendNumber(out, TwoDigitYear(when.year), 2);
            else
                AppendNumber(out, when.year, 4);
            break;
        case 'E':
            // The Gregorian calendar's year of the era, as the workstation gives it: the last two digits.
            AppendShortOrPadded(out, TwoDigitYear(when.year), run);
            break;
        case 'H':
            AppendShortOrPadded(out, when.hour, run);
            break;
        case 'N':
            AppendShortOrPadded(out, when.minute, run);
            break;
        case 'S':
            AppendShortOrPadded(out, when.second, run);
            break;
        default:
            out.append(pattern.substr(i, run));
            break;
        }
        i += run;
    }
    return out;
}

std::string DayFileName(const DateTime& date)
{
    return FormatDateTime("DESPyyyyMMdd", date.datePart()) + ".txt";
}

} // namespace vantrel
