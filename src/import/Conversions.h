#pragma once

// The conversions by which the service's texts become column values: the regional grammar
// (text/Regional.h) in the workstation's date form, its strict forms that fail the ficha, the
// rearranging of the service's year-first dates, and the column rules.
//
// Values arrive trimmed from the key lookup. Dates and times may have blanks around them (a
// rearranged "yyyy-mm-dd" with no time part ends in a blank); whole numbers and amounts may not.

#include "db/Database.h"
#include "text/DateTime.h"
#include "text/Regional.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel::import
{

// Conversions that report success: the regional grammar, dates in the workstation's form.
using regional::ExpandTwoDigitYear;
using regional::ParseAmount;
using regional::ParseDate;     // at 00:00
using regional::ParseDateTime; // a date, optionally followed by a time (kept)
using regional::ParseInteger;
using regional::ParseNumber;
using regional::ParseTime; // on 30 December 1899

// Rearrangements of the service's year-first texts into the day/month/year form.
using regional::RearrangeDate;
using regional::RearrangeDateTime;

// Strict conversions: the value or a ConversionError (a value that fails the ficha) naming
// `name` and the text.
using regional::ConversionError;
using regional::StrictAmount;
using regional::StrictDate;
using regional::StrictDateTime;
using regional::StrictInteger; // the empty text fails too
using regional::StrictNumber;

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
using regional::FormatDayMonthYear;
using regional::FormatDayMonthYearHourMinute;
using regional::FormatYearMonthDay;

// A number read from the database as the decimal text the import compares and binds:
// whole numbers without decimals ("1234"), others with the decimal comma ("12,5"); null -> "".
std::string NumberText(const db::Value& value);

} // namespace vantrel::import
