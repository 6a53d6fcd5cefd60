// Qt's own dialogs on a real X display with a window manager speak Portuguese once the agent has
// loaded Qt's translations: what the window system shows as their titles and what their buttons
// and labels say.

#include "gui/MainWindow.h"
#include "gui/QtTranslations.h"
#include "support/RealDisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace vantrel
{
namespace
{

using test::RealDisplay;

// What was seen of one dialog while it was open.
struct SeenDialog
{
    bool opened = false;
    std::string windowSystemTitle; // _NET_WM_NAME of the dialog's window, as the window manager reads it
    bool viewable = false;         // mapped and viewable on the X server
    QStringList texts;             // captions of its visible buttons and labels, accelerators removed
};

class DialogLanguage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // openbox, as on an operator's desktop; no notification area.
        RealDisplay::Options options;
        options.tray = false;
        for (const auto& program : RealDisplay::MissingPrograms(options)) {
            skipReason_ += program + " ";
        }
        if (!skipReason_.empty()) {
            skipReason_ += "not installed (scripts/setup-deps installs them)";
            return;
        }
        const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QLatin1Char('/') +
                                  QString::fromUtf8(kQtCatalogue) + QStringLiteral(".qm");
        if (!QFile::exists(catalogue)) {
            skipReason_ = catalogue.toStdString() + " is not installed (qt6-translations-l10n, scripts/setup-deps)";
            return;
        }
        display_ = std::make_unique<RealDisplay>(options);
        qputenv("DISPLAY", QByteArray::fromStdString(display_->name()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        // No session bus: whatever bus the machine has stays out of the test (Qt asks one for a
        // tray host), and none is started for the display.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-test-bus");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
        translator_ = LoadQtTranslations(*app_);
    }

    static void TearDownTestSuite()
    {
        app_.reset();
        display_.reset();
    }

    void SetUp() override
    {
        if (!skipReason_.empty()) {
            GTEST_SKIP() << skipReason_;
        }
        ASSERT_NE(translator_, nullptr) << "Qt's translations did not load";
    }

    // Runs open (which shows a modal dialog and waits for it); once the dialog's window is viewable
    // on the X server, reads its title there and what the dialog says, then cancels it.
    SeenDialog Look(const std::function<void()>& open)
    {
        SeenDialog seen;
        QDeadlineTimer deadline(20000);
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) {
                if (deadline.hasExpired()) {
                    poll.stop();
                }
                return;
            }
            seen.opened = true;
            const auto window = display_->window(static_cast<unsigned>(dialog->winId()));
            seen.viewable = window && window->viewable;
            if (!seen.viewable && !deadline.hasExpired()) {
                return; // the window manager has not mapped it yet
            }
            poll.stop();
            if (window) {
                seen.windowSystemTitle = window->title.toStdString();
            }
            for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
                if (button->isVisible() && !button->text().isEmpty()) {
                    seen.texts << QString(button->text()).remove(QLatin1Char('&'));
                }
            }
            for (const QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label->isVisible() && !label->text().isEmpty()) {
                    seen.texts << QString(label->text()).remove(QLatin1Char('&'));
                }
            }
            dialog->reject();
        });
        poll.start();
        open();
        poll.stop();
        return seen;
    }

private:
    static inline std::string skipReason_;
    static inline std::unique_ptr<RealDisplay> display_;
    static inline std::unique_ptr<QApplication> app_;
    static inline QTranslator* translator_ = nullptr;
    static inline int argc_ = 1;
    static inline char name_[13] = "test_dialogs";
    static inline char* argv_[2] = {name_, nullptr};
};

TEST_F(DialogLanguage, SaveAndPrintDialogsSpeakPortuguese)
{
    MainWindow window;
    window.setSaveFolder(QStringLiteral("/tmp"));
    window.show();

    // What Qt's dialogs say in English, none of which may show.
    const QStringList english{
        QStringLiteral("Save"),       QStringLiteral("Cancel"),         QStringLiteral("Look in:"),
        QStringLiteral("File name:"), QStringLiteral("Files of type:"), QStringLiteral("Print"),
        QStringLiteral("Properties"), QStringLiteral("Options >>"),     QStringLiteral("Name:")};
    struct Case
    {
        const char* name;
        void (MainWindow::*open)();
        QString title; // the save dialog's is the agent's own, the print dialog's is Qt's
        QStringList portuguese;
    };
    const Case cases[] = {
        {"save",
         &MainWindow::onSaveClicked,
         QString::fromUtf8(MainWindow::kSaveTitle),
         {QStringLiteral("Salvar"), QStringLiteral("Cancelar"), QStringLiteral("Procurar em:"),
          QStringLiteral("Nome do arquivo:")}},
        {"print",
         &MainWindow::onPrintClicked,
         QStringLiteral("Imprimir"),
         {QStringLiteral("Imprimir"), QStringLiteral("Cancelar"), QStringLiteral("Propriedades")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SeenDialog seen = Look([&] { (window.*c.open)(); });
        ASSERT_TRUE(seen.opened) << "no dialog came up";
        EXPECT_EQ(seen.windowSystemTitle, c.title.toStdString()) << "title on the X server";
        EXPECT_TRUE(seen.viewable) << "the dialog's window is not viewable";
        const std::string said = seen.texts.join(QStringLiteral(" | ")).toStdString();
        for (const QString& text : c.portuguese) {
            EXPECT_TRUE(seen.texts.contains(text)) << text.toStdString() << " missing from: " << said;
        }
        for (const QString& text : english) {
            EXPECT_FALSE(seen.texts.contains(text)) << text.toStdString() << " in English: " << said;
        }
    }
}

} // namespace
} // namespace vantrel
