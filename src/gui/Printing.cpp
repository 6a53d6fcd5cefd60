#include "gui/Printing.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPageRanges>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <cups/cups.h>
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
    std::vector<int> chosen;
    const QPageRanges ranges = printer.pageRanges();
    for (int page = 1; page <= pageCount; ++page) {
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

// Qt hands the job to the print system itself (a CUPS job when no output file is set) and drops
// CUPS's answer: a queue that refuses the job would pass for a printed log. libcups keeps the
// answer to the last request of the calling thread, and Qt submits the job on this thread when the
// painter ends, so that answer is read right after. A request to the chosen queue before printing
// makes sure no older answer stands in for the job's.
bool ThroughPrintSystem(const QPrinter& printer)
{
    return printer.outputFormat() == QPrinter::NativeFormat && printer.outputFileName().isEmpty();
}

void AskPrintSystemAbout(const QString& printerName)
{
    // Qt names an instance of a queue "queue/instance".
    const QByteArray name = printerName.section(QLatin1Char('/'), 0, 0).toLocal8Bit();
    const QByteArray instance = printerName.section(QLatin1Char('/'), 1).toLocal8Bit();
    cups_dest_t* dest =
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), instance.isEmpty() ? nullptr : instance.constData());
    cupsFreeDests(dest != nullptr ? 1 : 0, dest);
}

// The reason the queue's administrator gave when it stopped taking jobs (`cupsreject -r`, "Sem
// papel - manutenção"), empty when none is known.
std::string QueueStateMessage(const QString& printerName)
{
    const QByteArray name = printerName.section(QLatin1Char('/'), 0, 0).toUtf8();
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                         name.constData()) != HTTP_URI_STATUS_OK)
        return {};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state-message");
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::string message;
    if (ipp_attribute_t* attribute = ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT)) {
        if (const char* text = ippGetString(attribute, 0, nullptr))
            message = text;
    }
    ippDelete(response);
    return message;
}

void RequireJobAccepted(const QString& printerName)
{
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        const std::string printSystem = cupsLastErrorString();
        const std::string reason = QueueStateMessage(printerName);
        throw std::runtime_error("O sistema de impressão recusou o trabalho para a impressora \"" +
                                 printerName.toStdString() + "\": " + (reason.empty() ? "" : reason + " (") +
                                 printSystem + (reason.empty() ? "" : ")") + ".");
    }
}

} // namespace

void PrintText(const QString& text, QPrinter& printer)
{
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    const bool throughPrintSystem = ThroughPrintSystem(printer);
    const QString target = throughPrintSystem ? printer.printerName() : printer.outputFileName();
    if (throughPrintSystem) {
        AskPrintSystemAbout(target);
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        throw std::runtime_error("Não foi possível começar a impressão em \"" + target.toStdString() + "\".");
    }
    QTextDocument document;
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
        if (!first && !printer.newPage()) {
            break;
        }
        first = false;
        const QRectF area(0, (number - 1) * page.height(), page.width(), page.height());
        painter.save();
        painter.translate(0, -area.top());
        painter.setClipRect(area);
        document.drawContents(&painter, area);
        painter.restore();
    }
    if (!painter.end()) {
        throw std::runtime_error("A impressão em \"" + target.toStdString() + "\" falhou.");
    }
    if (throughPrintSystem) {
        RequireJobAccepted(target);
    }
}

} // namespace vantrel
