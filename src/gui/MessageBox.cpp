/*
 * Asks the operator through message boxes, a save dialog and a print dialog, and supplies an
 * answer itself where no window can or should appear. Each request tries the same sources in turn:
 * an answer queued by a test, a fixed refusal or acknowledgement when IsHeadless is true, then a
 * real modal dialog. Message boxes share Ask, which also echoes and records them. The queues, the
 * last record and the counter are process-wide statics used without a lock, so these calls belong
 * on the GUI thread.
 */
#include "gui/MessageBox.h"

#include "text/ServiceText.h"
#include "text/Windows1252.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <deque>

namespace vantrel
{

namespace
{

// Line breaks of a message (CR LF, lone CR) as the text controls expect them.
QString UniformLineBreaks(QString text)
{
    // The pair goes first: "a\r\nb" becomes "a\nb", whereas replacing lone CRs first would turn it
    // into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void EchoToStandardError(const QString& caption, const QString& text)
{
    const std::string line = EscapeControlBytes(
        (caption + QStringLiteral(": ") + UniformLineBreaks(text) + QLatin1Char('\n')).toStdString());
    // Written by length, so a zero byte in the text cannot cut the line short.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The static inside the function is built on first use, so a hook can be queued even during
// another file's static initialisation.
std::deque<std::function<MessageBox::Answer(const MessageBox::Record&)>>& QueuedAnswers()
{
    static std::deque<std::function<MessageBox::Answer(const MessageBox::Record&)>> answers;
    return answers;
}

MessageBox::Record& LastRecord()
{
    static MessageBox::Record record;
    return record;
}

int& ShownCounter()
{
    static int count = 0;
    return count;
}

// Asks one box: echoes it, then the queued test answer, the default answer without an operator,
// or the operator's click.
MessageBox::Answer Ask(MessageBox::Kind kind, const QString& caption, const QString& text, QWidget* parent,
                       MessageBox::Answer headlessAnswer)
{
    // Echoed before anything can block, so the text is already on standard error while the box
    // waits for a click.
    EchoToStandardError(caption, text);
    const MessageBox::Record record{kind, caption, text};
    // Stored before the answer is found, so a queued function that calls lastShown sees its own
    // box. The text is kept as passed in, without the line break changes made for display.
    LastRecord() = record;
    ++ShownCounter();
    if (!QueuedAnswers().empty()) {
        // Taken off the queue before it is called: the function may itself queue answers or open
        // another box, which then uses the next entry instead of this one again.
        const auto answer = std::move(QueuedAnswers().front());
        QueuedAnswers().pop_front();
        return answer ? answer(record) : MessageBox::Answer::None;
    }
    // Checked after the queue, so tests on the offscreen platform still get the answers they
    // queued.
    if (IsHeadless()) {
        return headlessAnswer;
    }
    const std::unique_ptr<QMessageBox> box = MessageBox::Build(kind, caption, text, parent);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    // The box ended without a button; a confirmation then counts as refused, never as agreed.
    if (clicked == nullptr) {
        return kind == MessageBox::Kind::Confirmation ? MessageBox::Answer::No : MessageBox::Answer::Ok;
    }
    const QMessageBox::ButtonRole role = box->buttonRole(const_cast<QAbstractButton*>(clicked));
    if (kind != MessageBox::Kind::Confirmation) {
        return MessageBox::Answer::Ok;
    }
    return role == QMessageBox::YesRole ? MessageBox::Answer::Yes : MessageBox::Answer::No;
}

// True while an ErrorReport waits in Ask. A modal box runs its own event loop, so another error
// can be reported before the first is dismissed.
bool errorReportOpen = false;

struct SaveHooks
{
    // Names for the coming save dialogs, oldest first; an empty entry plays a cancelled dialog.
    std::deque<QString> names;
    FileDialogs::SaveOptions last;
};

SaveHooks& Saves()
{
    static SaveHooks hooks;
    return hooks;
}

std::deque<std::function<bool(QPrinter&)>>& PrintAnswers()
{
    static std::deque<std::function<bool(QPrinter&)>> answers;
    return answers;
}

} // namespace

QString FromWindows1252(const std::string& bytes)
{
    return QString::fromStdString(Windows1252ToUtf8(bytes));
}

QString MessageText(const std::string& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a lazy result; the conversion runs on assignment to a QString, so hasError
    // means something only after this line.
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // One bad sequence sends the whole text to the other decoding. Bytes E7 E3 6F fail here, since
    // E7 needs a continuation byte and E3 is none, and come out as "ção".
    if (decoder.hasError()) {
        return FromWindows1252(bytes);
    }
    return text;
}

bool IsHeadless()
{
    // Widgets need a QApplication; a missing instance or a plain QCoreApplication both give null
    // here.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return true;
    }
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("minimal"));
}

void MessageBox::Information(const QString& text, QWidget* parent)
{
    Ask(Kind::Information, QString::fromUtf8(kInformationCaption), text, parent, Answer::Ok);
}

MessageBox::Answer MessageBox::Confirm(const QString& text, QWidget* parent)
{
    return Ask(Kind::Confirmation, QString::fromUtf8(kConfirmationCaption), text, parent, Answer::No);
}

void MessageBox::ErrorReport(const QString& message, QWidget* parent)
{
    ErrorReport(QString::fromUtf8(kApplicationTitle), message, parent);
}

void MessageBox::ErrorReport(const QString& title, const QString& message, QWidget* parent)
{
    // Done before the check below, so an echoed report ends the same way as a shown one.
    const QString text = WithFullStop(message);
    if (errorReportOpen) {
        EchoToStandardError(title, text);
        return;
    }
    // A destructor resets the flag, so it is cleared even if a queued answer throws; otherwise
    // later reports would never be shown.
    struct OpenWhileInScope
    {
        OpenWhileInScope() { errorReportOpen = true; }
        ~OpenWhileInScope() { errorReportOpen = false; }
    } open;
    Ask(Kind::Error, title, text, parent, Answer::Ok);
}

QString MessageBox::WithFullStop(const QString& message)
{
    // The test for empty text must come first, as back() needs a character. "Falhou" gains a full
    // stop because "u" is above "."; "Falhou." and "Falhou!" stay as they are.
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

std::unique_ptr<QMessageBox> MessageBox::Build(Kind kind, const QString& caption, const QString& text, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(caption);
    box->setText(UniformLineBreaks(text));
    // Keeps Qt from guessing rich text, so a message containing "<b>" shows those characters.
    box->setTextFormat(Qt::PlainText);
    switch (kind) {
    case Kind::Information:
    case Kind::Error: {
        box->setIcon(kind == Kind::Information ? QMessageBox::Information : QMessageBox::Critical);
        QPushButton* ok = box->addButton(QString::fromUtf8(kOkText), QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
        break;
    }
    case Kind::Confirmation: {
        box->setIcon(QMessageBox::Question);
        QPushButton* yes = box->addButton(QString::fromUtf8(kYesText), QMessageBox::YesRole);
        QPushButton* no = box->addButton(QString::fromUtf8(kNoText), QMessageBox::NoRole);
        box->setDefaultButton(yes);
        // Closing the window counts as a click on the escape button, so it answers No although
        // Enter answers Yes.
        box->setEscapeButton(no);
        break;
    }
    }
    return box;
}

void MessageBox::setNextAnswer(Answer answer)
{
    // Wrapped as a function so that fixed and computed answers share one queue and keep their
    // order.
    QueuedAnswers().push_back([answer](const Record&) { return answer; });
}

void MessageBox::setNextAnswer(std::function<Answer(const Record&)> answer)
{
    QueuedAnswers().push_back(std::move(answer));
}

void MessageBox::clearNextAnswers()
{
    // Drops only the pending answers; the last record and the counter stay.
    QueuedAnswers().clear();
}

MessageBox::Record MessageBox::lastShown()
{
    return LastRecord();
}

int MessageBox::shownCount()
{
    return ShownCounter();
}

QString FileDialogs::getSaveFileName(QWidget* parent, const SaveOptions& options)
{
    // Stored before any answer is chosen, so lastOptions also covers hooked and cancelled dialogs.
    Saves().last = options;
    if (!Saves().names.empty()) {
        QString name = Saves().names.front();
        Saves().names.pop_front();
        return name;
    }
    if (IsHeadless()) {
        EchoToStandardError(options.title, QStringLiteral("no operator to choose a file; cancelled"));
        return {};
    }
    QFileDialog dialog(parent, options.title, options.folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(options.filters);
    dialog.setDefaultSuffix(options.defaultSuffix);
    // Qt's option is the negative of ours, hence the inversion.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.confirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void FileDialogs::setNextSaveFileName(const QString& fileName)
{
    Saves().names.push_back(fileName);
}

void FileDialogs::clearNextSaveFileNames()
{
    Saves().names.clear();
}

FileDialogs::SaveOptions FileDialogs::lastOptions()
{
    return Saves().last;
}

bool PrintDialogs::exec(QPrinter& printer, QWidget* parent)
{
    if (!PrintAnswers().empty()) {
        const std::function<bool(QPrinter&)> answer = std::move(PrintAnswers().front());
        PrintAnswers().pop_front();
        return answer(printer);
    }
    if (IsHeadless()) {
        EchoToStandardError(QString::fromUtf8(kApplicationTitle),
                            QStringLiteral("no operator to choose a printer; printing cancelled"));
        return false;
    }
    // The dialog works on the caller's printer, so the choices made in it are there when exec
    // returns.
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

// answer must hold a callable: exec calls it directly, and an empty std::function would throw
// std::bad_function_call.
void PrintDialogs::setNextAnswer(std::function<bool(QPrinter&)> answer)
{
    PrintAnswers().push_back(std::move(answer));
}

void PrintDialogs::clearNextAnswers()
{
    PrintAnswers().clear();
}

} // namespace vantrel
