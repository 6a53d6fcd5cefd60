#pragma once

// The conversions by which the service's texts become column values.
//
// The workstations run with Brazilian Portuguese regional settings: dates are day/month/year
// with "/", times hour:minute[:second] with ":", amounts use the decimal comma. These parsers are
// written here on purpose: a locale library would take thousands separators, which the import
// rejects.
//
// Grammar (values arrive trimmed from the key lookup):
//  - whole number: an optional sign ("+" or "-") and decimal digits, nothing else; 32-bit signed.
//    No blanks, no hexadecimal, no thousands separators.
//  - amount / number: an optional sign, digits, optionally "," and more digits, at least one digit
//    in all ("12,5", "-7,25", "+3", ",5" and "5," are read; "1.234,56", "1e3", "," and "" are not).
//    Amounts are kept to 4 decimals, rounded half away from zero at the fifth.
//  - date: day "/" month "/" year, day and month of one or two digits, the year of one to four
//    digits; the date must exist (31/02/2009 is rejected). A year of one or two digits lies in the
//    hundred years from 50 years before the current year (2025: 75..99 -> 1975..1999,
//    00..74 -> 2000..2074), the window the desk system's own date reading uses.
//  - time: hour ":" minute, optionally ":" second, each of one or two digits; 0-23, 0-59, 0-59.
//  - date and time: a date, optionally followed by blanks and a time.
//  Dates and times may have blanks around them (a rearranged "yyyy-mm-dd" with no time part ends
//  in a blank); whole numbers and amounts may not.

#include "db/Database.h"
#include "text/Regional.h"
#include "text/DateTime.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel::import
{

// A value that fails the ficha; the message names the column (or key) and the value.
class ConversionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Conversions that report success.
using regional::ParseInteger;
std::optional<db::Currency> ParseAmount(std::string_view text);
std::optional<double> ParseNumber(std::string_view text);
std::optional<DateTime> ParseDate(std::string_view text);     // at 00:00
std::optional<DateTime> ParseTime(std::string_view text);     // on 30 December 1899
std::optional<DateTime> ParseDateTime(std::string_view text); // a date, optionally followed by a time (kept)

// The year of a one- or two-digit year text, by the 50-year window around the current year.
int ExpandTwoDigitYear(int year, int currentYear);

// Rearrangements of the service's year-first texts, by character positions. A part that lies
// beyond the end of a short text is empty: "" gives "//", "2009-9-4" gives "/9-/2009".
// yyyy-mm-dd -> dd/mm/yyyy: characters 9-10, "/", 6-7, "/", 1-4.
std::string RearrangeDate(std::string_view yearFirst);
// yyyy-mm-dd hh:mm:ss -> dd/mm/yyyy hh:mm:ss: as RearrangeDate, then " " and characters 12-19.
std::string RearrangeDateTime(std::string_view yearFirst);

// Strict conversions: the value or a ConversionError naming `name` and the text.
int32_t StrictInteger(std::string_view name, std::string_view text); // the empty text fails too
db::Currency StrictAmount(std::string_view name, std::string_view text);
DateTime StrictDate(std::string_view name, std::string_view text);
DateTime StrictDateTime(std::string_view name, std::string_view text);

// The column rules. Each sets the field from a (trimmed) service value.
// text: cut to the column's width, empty -> null (the field does both).
void SetText(db::Field& field, const std::string& value);
// text, else D: as text, but D when the value is empty.
void SetTextElse(db::Field& field, const std::string& value, const std::string& fallback);
// integer: the whole number, else null.
void SetInteger(db::Field& field, std::string_view value);
// integer, else N: the whole number, else N (the empty value included).
void SetIntegerElse(db::Field& field, std::string_view value, int32_t fallback);
// strict integer: empty -> null; the whole number; anything else throws ConversionError.
void SetStrictInteger(db::Field& field, std::string_view value);
// strict number: empty -> null; a regional decimal number; anything else throws ConversionError.
void SetStrictNumber(db::Field& field, std::string_view value);
// date: the date at 00:00, else null.
void SetDate(db::Field& field, std::string_view value);
// date, else now: the date at 00:00, else the workstation's current date and time.
void SetDateElseNow(db::Field& field, std::string_view value);
// date part: a date optionally followed by a time, the time dropped; else null.
void SetDatePart(db::Field& field, std::string_view value);
// time: the time of day on 30 December 1899, else null.
void SetTime(db::Field& field, std::string_view value);
// amount: the regional amount kept to 4 decimals (the column keeps its own decimals), else null.
void SetAmount(db::Field& field, std::string_view value);

// Formatting of dates as the agent writes them.
std::string FormatYearMonthDay(const DateTime& when);           // yyyymmdd (the process date)
std::string FormatDayMonthYear(const DateTime& when);           // dd/MM/yyyy
std::string FormatDayMonthYearHourMinute(const DateTime& when); // dd/MM/yyyy HH:NN

// A number read from the database as the decimal text the import compares and binds:
// whole numbers without decimals ("1234"), others with the decimal comma ("12,5"); null -> "".
std::string NumberText(const db::Value& value);

} // namespace vantrel::import
