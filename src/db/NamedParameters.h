#pragma once

// Statement texts with named parameters (:NAME), as the desk's queries are written, turned into
// the positional ones (?) that Firebird prepares.

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::db
{

// A statement text with its named parameters (:NAME) replaced by positional ones (?).
struct ParsedSql
{
    std::string positional;
    std::vector<std::string> names;                     // distinct names, upper case, in order of first appearance
    std::vector<size_t> nameOfPosition;                 // for each '?', its index in names
    size_t indexOf(const std::string& upperName) const; // names.size() when absent
};

// One scan over the text: quoted text ('...', "...") and comments (-- ..., /* ... */) are copied
// unchanged; every :NAME outside them becomes ?, a name that repeats maps to all its positions.
ParsedSql ParseNamedParameters(const std::string& sql);

std::string ToUpperAscii(std::string text);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

} // namespace vantrel::db
