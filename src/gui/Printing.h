#pragma once

// Printing of the activity log: the text of the print file on the printer chosen in the print
// dialog, with the copies and the page range chosen there, in a monospaced face.

#include <QString>

class QPrinter;

namespace vantrel
{

inline constexpr int kPrintFontPointSize = 9;
inline constexpr const char* kPrintFontFamily = "Courier New";

// Prints the text (line breaks CR LF, lone CR or LF) on printer; copies, the page range and the
// job's name (the printer's document name) are taken from printer. Throws std::runtime_error when
// the printer cannot start or the print system does not take the job (a queue that rejects jobs).
void PrintText(const QString& text, QPrinter& printer);

} // namespace vantrel
