/*
 * Prints generated text with PrintText into PDF files in a temporary folder and counts the pages
 * in the bytes written. The first case of the table prints the whole document and sets the page
 * total for the later ones, so it has to stay first. The other test checks that an output file
 * that cannot be created ends in a std::runtime_error naming its path.
 */
#include "gui/Printing.h"

#include "GuiEnvironment.h"

#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vantrel
{
namespace
{

// Pages in a PDF written by Qt: each page object carries "/Type /Page" (the tree "/Type /Pages").
int PageCount(const std::filesystem::path& pdf)
{
    // Latin-1 maps each byte to one character, so the binary parts of the PDF cannot upset the
    // search.
    const QString text = QString::fromLatin1(QByteArray::fromStdString(test::ReadBytes(pdf)));
    return static_cast<int>(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?!s)"))));
}

QString ManyLines(int count)
{
    QString text;
    for (int i = 1; i <= count; ++i) {
        text += QStringLiteral("linha %1 do histórico\r\n").arg(i);
    }
    return text;
}

TEST(Printing, CopiesAndPageRangeFromThePrinter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        int copies;
        // 0 leaves the printer's range unset, which prints all pages.
        int fromPage;
        int toPage;
    };
    const Case cases[] = {
        {"whole document", 1, 0, 0},
        {"two copies", 2, 0, 0},
        {"second page only", 1, 2, 2},
        {"second page, three copies", 3, 2, 2},
    };
    int wholePages = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pdf = std::filesystem::path(dir.path().toStdString()) / (std::string(c.name) + ".pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf.string()));
        printer.setCopyCount(c.copies);
        if (c.fromPage > 0) {
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(c.fromPage, c.toPage);
        }
        PrintText(ManyLines(200), printer);
        const int pages = PageCount(pdf);
        if (wholePages == 0) {
            wholePages = pages;
            EXPECT_GT(wholePages, 2) << "200 lines take several pages";
        } else if (c.fromPage > 0) {
            // Copies are pages of their own in the file: page 2 to 2 in three copies gives (2 - 2
            // + 1) * 3 = 3 pages.
            EXPECT_EQ(pages, (c.toPage - c.fromPage + 1) * c.copies);
        } else {
            EXPECT_EQ(pages, wholePages * c.copies);
        }
    }
}

TEST(Printing, APrinterThatCannotStartIsReported)
{
    QTemporaryDir dir;
    const auto base = std::filesystem::path(dir.path().toStdString());
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The folder in this path is never created, so the file cannot be opened for writing.
    printer.setOutputFileName(QString::fromStdString((base / "no-such-folder" / "x.pdf").string()));
    try {
        PrintText(QStringLiteral("linha\r\n"), printer);
        ADD_FAILURE() << "no error for a printer that cannot start";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("no-such-folder"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace vantrel
