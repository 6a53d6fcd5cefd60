#pragma once

// Every modal thing the agent shows goes through here: the message boxes, the save dialog and the
// print dialog. Each has a hook that answers the next one without showing it (tests), and each
// message box is echoed to standard error, because the agent also runs without a display.

#include "config/BuildInfo.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

class QMessageBox;
class QPrinter;
class QWidget;

namespace vantrel
{

// Windows-1252 bytes as text for display; bytes that code page leaves undefined keep their value
// as a code point, as the workstation shows them. The bytes themselves are never converted.
QString FromWindows1252(const std::string& bytes);
// An error's own message: UTF-8 when it is valid UTF-8 (the agent's own texts), else
// Windows-1252 (texts that carry bytes of the service or the database).
QString MessageText(const std::string& bytes);

// True when no operator can answer a window: the offscreen or minimal platform, or no display.
bool IsHeadless();

class MessageBox
{
public:
    enum class Answer
    {
        None,
        Ok,
        Yes,
        No
    };

    enum class Kind
    {
        Information,
        Confirmation,
        Error
    };

    static constexpr const char* kInformationCaption = "Informação";
    static constexpr const char* kConfirmationCaption = "Confirmação";
    static constexpr const char* kYesText = "&Sim";
    static constexpr const char* kNoText = "&Não";
    static constexpr const char* kOkText = "OK";

    // Caption "Informação", information icon, one "OK" button.
    static void Information(const QString& text, QWidget* parent = nullptr);
    // Caption "Confirmação", question icon, "&Sim" (default, Enter) and "&Não" (Escape).
    // Without an operator the answer is No.
    static Answer Confirm(const QString& text, QWidget* parent = nullptr);
    // The default error report: caption the application title, error icon, one "OK" button, the
    // message with a full stop added when its last character is above "." in code order. While one
    // report is open, further ones go to standard error only.
    static void ErrorReport(const QString& message, QWidget* parent = nullptr);
    static void ErrorReport(const QString& title, const QString& message, QWidget* parent = nullptr);

    // The message as the error report shows it.
    static QString WithFullStop(const QString& message);

    // The box as it would be shown (tests look at its caption, icon and buttons).
    static std::unique_ptr<QMessageBox> Build(Kind kind, const QString& caption, const QString& text,
                                              QWidget* parent = nullptr);

    // The last box asked for (shown, answered by a hook or only echoed).
    struct Record
    {
        Kind kind = Kind::Information;
        QString caption;
        QString text;
    };

    // Test hooks: the next box is answered with this instead of being shown. Queued in order; a
    // function answers while the box would be open.
    static void setNextAnswer(Answer answer);
    static void setNextAnswer(std::function<Answer(const Record&)> answer);
    static void clearNextAnswers();
    static Record lastShown();
    static int shownCount();
};

class FileDialogs
{
public:
    struct SaveOptions
    {
        QString title;
        QString folder;
        QStringList filters;
        QString defaultSuffix;
        bool confirmOverwrite = true;
    };

    // The chosen file name, empty when cancelled (always cancelled without an operator).
    static QString getSaveFileName(QWidget* parent, const SaveOptions& options);
    // Test hook: the next save dialog returns this name (empty: cancelled) without being shown.
    static void setNextSaveFileName(const QString& fileName);
    static void clearNextSaveFileNames();
    // The options of the last save dialog asked for.
    static SaveOptions lastOptions();
};

class PrintDialogs
{
public:
    // Shows the print dialog for printer (default settings); true when the operator chose to
    // print, with the printer, copies and page range set on printer. False without an operator.
    static bool exec(QPrinter& printer, QWidget* parent);
    // Test hook: the next print dialog calls answer instead of showing; it may set up printer
    // (a PDF file, copies, pages) and returns whether to print.
    static void setNextAnswer(std::function<bool(QPrinter&)> answer);
    static void clearNextAnswers();
};

} // namespace vantrel
