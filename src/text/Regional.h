#pragma once

// The regional grammar of the workstations' texts (Brazilian Portuguese settings): dates are
// day/month/year with "/", times hour:minute[:second] with ":", amounts use the decimal comma.
// One grammar per kind, used by the import's conversions, by the database fields set from text and
// by the settings. Written here on purpose: a locale library would take thousands separators,
// which the agent rejects.
//
//  - whole number: an optional sign ("+" or "-") and decimal digits, nothing else.
//    No blanks, no hexadecimal, no thousands separators.
//  - decimal number (amount / number): an optional sign, digits, optionally "," and more digits,
//    at least one digit in all ("12,5", "-7,25", "+3", ",5" and "5," are read; "1.234,56", "1e3",
//    "," and "" are not). Amounts are kept to 4 decimals, rounded half away from zero at the fifth.
//  - date: day "/" month "/" year, day and month of one or two digits; the date must exist
//    (31/02/2009 is rejected). The year's digits depend on the DateForm.
//  - time: hour ":" minute, optionally ":" second, each of one or two digits; 0-23, 0-59, 0-59.
//  - date and time: a date, optionally followed by a blank and a time.

#include "text/DateTime.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel
{

// A fixed-point amount kept to 4 decimals (value 12.5 is 125000).
struct Currency
{
    int64_t scaled = 0;
    friend bool operator==(const Currency&, const Currency&) = default;
};

} // namespace vantrel

namespace vantrel::regional
{

inline constexpr int kCurrencyDecimals = 4;
inline constexpr int64_t kCurrencyScale = 10000;
// The largest whole part an amount is read with: int64 max / 10^4, less one so that rounding up
// at the fifth decimal cannot overflow.
inline constexpr int64_t kMaxAmountWhole = std::numeric_limits<int64_t>::max() / kCurrencyScale - 1;

// --- whole numbers

// A whole number within 32 bits (the import's integers, the settings).
std::optional<int32_t> ParseInteger(std::string_view text);
// The same grammar within 64 bits (a database integer column, before its own range is checked).
std::optional<int64_t> ParseInteger64(std::string_view text);

// --- decimal numbers

// A decimal text split into its parts: sign, whole digits, decimal digits.
struct DecimalText
{
    bool negative = false;
    std::string_view whole;
    std::string_view decimals;
};

std::optional<DecimalText> ParseDecimal(std::string_view text);
// The number kept to 4 decimals; none when the whole part exceeds kMaxAmountWhole.
std::optional<Currency> ToAmount(const DecimalText& number);
// The number as a double; none when it is not finite.
std::optional<double> ToNumber(const DecimalText& number);

std::optional<Currency> ParseAmount(std::string_view text); // ParseDecimal, then ToAmount
std::optional<double> ParseNumber(std::string_view text);   // ParseDecimal, then ToNumber

// --- dates and times

// How a date is written: the one grammar above in two forms.
enum class DateForm
{
    // The workstation's short date reading, as the desk system reads service texts: a year of one
    // to four digits, one of one or two digits placed by the 50-year window (ExpandTwoDigitYear);
    // blanks around the text, and one or more blanks before the time.
    Workstation,
    // The form a database field is set from: "dd/mm/yyyy", optionally one blank and a time; a year
    // of exactly four digits, nothing around.
    FourDigitYear,
};

std::optional<DateTime> ParseDate(std::string_view text, DateForm form = DateForm::Workstation); // at 00:00
std::optional<DateTime> ParseTime(std::string_view text, DateForm form = DateForm::Workstation); // on 30/12/1899
// A date, optionally followed by a time (kept).
std::optional<DateTime> ParseDateTime(std::string_view text, DateForm form = DateForm::Workstation);

// --- strict forms: the value, or a ConversionError whose message names `name` (a column or a
// key) and quotes the text ("LRFICHA: \"12A\" is not a whole number").

class ConversionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

int32_t StrictInteger(std::string_view name, std::string_view text); // the empty text fails too
Currency StrictAmount(std::string_view name, std::string_view text);
double StrictNumber(std::string_view name, std::string_view text);
DateTime StrictDate(std::string_view name, std::string_view text);     // the workstation's form
DateTime StrictDateTime(std::string_view name, std::string_view text); // the workstation's form

// The year of a one- or two-digit year text: within the hundred years from 50 years before the
// current year (2025: 75..99 -> 1975..1999, 00..74 -> 2000..2074).
int ExpandTwoDigitYear(int year, int currentYear);

// Rearrangements of the service's year-first texts into the day/month/year form, by character
// positions. A part that lies beyond the end of a short text is empty: "" gives "//", "2009-9-4"
// gives "/9-/2009".
// yyyy-mm-dd -> dd/mm/yyyy: characters 9-10, "/", 6-7, "/", 1-4.
std::string RearrangeDate(std::string_view yearFirst);
// yyyy-mm-dd hh:mm:ss -> dd/mm/yyyy hh:mm:ss: as RearrangeDate, then " " and characters 12-19.
std::string RearrangeDateTime(std::string_view yearFirst);

// --- formatting

// An amount as decimal text: the whole part, then "," and the decimals without trailing zeros
// when there are any ("1234", "12,5", "-7,25").
std::string FormatAmount(Currency amount);

// Dates as the agent writes them.
std::string FormatYearMonthDay(const DateTime& when);           // yyyymmdd (the process date)
std::string FormatDayMonthYear(const DateTime& when);           // dd/MM/yyyy
std::string FormatDayMonthYearHourMinute(const DateTime& when); // dd/MM/yyyy HH:NN
std::string FormatTimeOfDay(const DateTime& when);              // HH:NN:SS

} // namespace vantrel::regional
