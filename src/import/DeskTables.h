#pragma once

// The desk system's tables as the agent writes them, each described once: the table, its key
// columns, its generator, and each column in the order of the insert and modify statements with
// the rule by which the service's text becomes its value, and the rule's fallback. The datasets
// (their select, field list and update statements) and the import's column rules are all made
// from these descriptions.

#include "db/Database.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel::import
{

// How a column takes its value.
enum class Rule
{
    // Columns the rules leave alone.
    Own,       // the desk system's own: never written by the import
    Generated, // a new record's value from the table's generator
    Step,      // written by the table step itself (the identity of a process, a vehicle, an owner)

    // Find columns of an item table: the parameters of its select, set on a new record only.
    ProcessDate,    // the process date settled for the ficha
    ProcessNumber,  // the process number, as a whole number (else the ficha fails)
    FindText,       // the item's text
    FindTextOrNull, // the item's text; an empty one is bound as null, which finds no row
    FindInteger,    // the item's whole number, else the ficha fails

    // Values settled for the ficha.
    OwnerCode, // the owner code, as a number
    Fixed,     // always the fallback text

    // The answer's text under the column's key.
    Text,                 // cut to the column's width; empty -> null
    TextElse,             // text, else the fallback
    TextElseToday,        // text, else today's date dd/MM/yyyy
    Integer,              // the whole number, else null
    IntegerElse,          // the whole number, else the fallback number
    StrictInteger,        // empty -> null; the whole number, else the ficha fails
    Amount,               // the regional amount, else null
    StrictAmount,         // empty -> the fallback (null without one); each "." read as ","; else the ficha fails
    Date,                 // the date at 00:00, else null
    DateElseNow,          // the date, else the workstation's current date and time
    DatePart,             // a date optionally followed by a time, the time dropped; else null
    Time,                 // the time of day, else null
    StrictDateTime,       // empty -> null; a date with an optional time, else the ficha fails
    YearFirstDate,        // yyyy-mm-dd rearranged into dd/mm/yyyy: a date, else the ficha fails (empty too)
    YearFirstDateTime,    // empty -> null; yyyy-mm-dd hh:mm:ss rearranged, then as StrictDateTime
    YearFirstDateText,    // yyyy-mm-dd rearranged and kept as text; null when nothing but punctuation is left
    YearFirstDateIfGiven, // as YearFirstDate where YearFirstDateText keeps a text, else null
};

// The rules whose value is the answer's text under the column's key.
bool ReadsAnswer(Rule rule);
// The rules of an item table's find columns.
bool FindsRecord(Rule rule);

// A rule's fallback: the text of TextElse, Fixed and StrictAmount, the number of IntegerElse.
struct Fallback
{
    constexpr Fallback() = default;
    constexpr Fallback(const char* fallbackText) : text(fallbackText) {}
    constexpr Fallback(int32_t fallbackNumber) : number(fallbackNumber) {}
    std::string_view text;
    int32_t number = 0;
};

struct DeskColumn
{
    std::string_view name;
    Rule rule;
    Fallback fallback = {};
    std::string_view answerKey = {}; // where the service spells the key otherwise than the column
    // The answer's key (an item's: the part before its number).
    std::string_view key() const { return answerKey.empty() ? name : answerKey; }
};

struct DeskTable
{
    std::string_view dataset;                            // QRenavam ...
    std::string_view name;                               // LCRENAVAM ...
    std::span<const DeskColumn> columns;                 // the field list
    std::span<const std::string_view> keys;              // the key columns of the modify, delete and refresh statements
    std::string_view generator = {};                     // gives the Generated column its value
    std::span<const std::string_view> refreshExtra = {}; // outside the field list, read back after a post
    bool selectsFieldList = false;                       // the select names the field list rather than "*"
    std::string_view itemMarker = {};                    // an item whose marker key is empty is passed over
};

const DeskTable& ProcessTable();  // LCRENAVAM (71 columns)
const DeskTable& VehicleTable();  // CDVEICULO (32)
const DeskTable& OwnerTable();    // CDPROPRIETARIO (32)
const DeskTable& ValueTable();    // LCRENAVAM_VALOR (8)
const DeskTable& PendencyTable(); // LCRENAVAM_PENDENCIA (9)
const DeskTable& GuideTable();    // LCRENAVAM_BANCO (62, LB_INDICE from GEN_IDENT_BANCO)
const DeskTable& AccessTable();   // LCRENAVAM_ACESSO (3)

// The dataset of a table: the whole table, or for an item table the record of its find columns
// (SELECT ... WHERE c = :c AND ...).
db::DatasetDefinition DatasetOf(const DeskTable& table);

} // namespace vantrel::import
