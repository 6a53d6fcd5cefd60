/*
 * Prints plain text page by page. PrintTextFile reads a whole file, decodes it as Windows-1252 and
 * hands it to PrintText, which lays it out in a QTextDocument sized to the printable area and
 * paints the pages in the order PageSequence gives.
 */
#include "app/Printing.h"

#include "app/MessageBox.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPageRanges>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vantrel
{

namespace
{

// The pages chosen in the dialog, in order, each as often as it is to come out of the printer.
// Where the printer makes the copies itself, every page is sent once.
std::vector<int> PageSequence(const QPrinter& printer, int pageCount)
{
    // With pages 2 and 3 chosen and two copies made here, collating gives 2, 3, 2, 3 and not
    // collating gives 2, 2, 3, 3.
    std::vector<int> chosen;
    const QPageRanges ranges = printer.pageRanges();
    for (int page = 1; page <= pageCount; ++page) {
        // Page numbers start at 1. The ranges count only in PageRange mode, and an empty set of
        // ranges there means the whole document.
        if (printer.printRange() != QPrinter::PageRange || ranges.isEmpty() || ranges.contains(page)) {
            chosen.push_back(page);
        }
    }
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    std::vector<int> sequence;
    if (printer.collateCopies()) {
        for (int copy = 0; copy < copies; ++copy) {
            sequence.insert(sequence.end(), chosen.begin(), chosen.end());
        }
    } else {
        for (int page : chosen) {
            sequence.insert(sequence.end(), static_cast<size_t>(copies), page);
        }
    }
    return sequence;
}

} // namespace

void PrintText(const QString& text, QPrinter& printer)
{
    QString plain = text;
    // The pair goes first; replacing single carriage returns first would turn each "\r\n" into two
    // line breaks.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QPainter painter;
    if (!painter.begin(&printer)) {
        return; // a printer that cannot start is not reported
    }
    QTextDocument document;
    // Set before the text is laid out, so that point sizes are measured at the printer's
    // resolution and not the screen's.
    document.documentLayout()->setPaintDevice(&printer);
    QFont font(QString::fromUtf8(kPrintFontFamily));
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(kPrintFontPointSize);
    document.setDefaultFont(font);
    document.setPlainText(plain);
    const QSizeF page = printer.pageLayout().paintRectPixels(printer.resolution()).size();
    document.setPageSize(page);

    bool first = true;
    for (int number : PageSequence(printer, document.pageCount())) {
        // Starting the painter already opened the first sheet, so a new one is asked for only
        // before the later pages. A refusal ends the job.
        if (!first && !printer.newPage()) {
            break;
        }
        first = false;
        // The document is one tall strip. With pages 1000 high, page 3 starts at 2000, and moving
        // the painter up by 2000 puts it at the top of the sheet. The clip is set after the move
        // and so is in document coordinates; save and restore keep the moves from adding up.
        const QRectF area(0, (number - 1) * page.height(), page.width(), page.height());
        painter.save();
        painter.translate(0, -area.top());
        painter.setClipRect(area);
        document.drawContents(&painter, area);
        painter.restore();
    }
    painter.end();
}

void PrintTextFile(const std::filesystem::path& file, QPrinter& printer)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot open file \"" + file.string() + "\". " + std::strerror(errno));
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw std::runtime_error("Cannot read file \"" + file.string() + "\".");
    }
    PrintText(FromWindows1252(bytes), printer);
}

} // namespace vantrel
