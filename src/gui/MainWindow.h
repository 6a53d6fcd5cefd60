#pragma once

// The agent's main window. It shows the activity log, the result of the last poll,
// the fichas that failed in this run and the database location; from it the operator saves or
// prints the log, hides the window or ends the agent. It starts hidden and is reached from the
// tray icon; closing it only hides it. The poll cycle itself lives outside: the window raises
// pollTick() when its poll timer runs out and shows what it is given.

#include "config/Settings.h"
#include "gui/TrayIcon.h"
#include "import/ActivityLog.h"

#include <QFrame>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSessionManager;

namespace vantrel
{

// Where a window whose frame is `frame` goes on the desktop's available area: centred, and wholly
// inside it when it fits; a larger one at the area's top left, its title bar in view.
QPoint PlaceOnDesktop(const QRect& desktop, const QSize& frame);

class ActivityLog;

// A rounded rectangle, filled, with a thin outline: the frame behind the last poll's lines.
class RoundedFrame : public QWidget
{
public:
    explicit RoundedFrame(QWidget* parent = nullptr) : QWidget(parent) {}
    QColor brushColor = QColor(235, 235, 235);
    QColor penColor = QColor(128, 128, 128);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A status bar of panels of fixed widths from the left; the last one takes the rest of the bar,
// whatever its own width.
class PanelStatusBar : public QFrame
{
public:
    struct PanelSpec
    {
        int width;
        Qt::Alignment alignment;
        bool bevel;
    };
    explicit PanelStatusBar(QWidget* parent = nullptr) : QFrame(parent) {}
    QLabel* addPanel(const PanelSpec& panel, const QString& text);
    QLabel* panel(int index) const { return panels_.at(index); }
    int panelCount() const { return static_cast<int>(panels_.size()); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();

    std::vector<QLabel*> panels_;
    std::vector<int> widths_;
};

class MainWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kClientWidth = 626;
    static constexpr int kClientHeight = 468;
    static constexpr int kPollIntervalMs = kDefaultPollIntervalMs;
    static constexpr const char* kCaption = "Vantrel";
    static constexpr const char* kExitQuestion = "Deseja realmente Fechar o Vantrel?";
    // The log's heading, also the name of the print job.
    static constexpr const char* kLogTitle = "Histórico de Transações";
    static constexpr const char* kSaveTitle = "Salvar Histórico das Transações";
    static constexpr const char* kVersionText = "Versão 1.8.3 - 14/09/2009";
    static constexpr const char* kIntervalText = "Intervalo entre consultas 00:00:50";
    static constexpr const char* kPrintFileName = "HIST.TEMP";

    // When the controls, the tray icon and the window's looks are made. Headless nothing can ever
    // be seen: laying the window out there would only load fonts and shape text for nobody.
    enum class Controls
    {
        AtOnce,
        WhenShown, // at the first showing; until then the window keeps what it is given
    };

    // shell: where the tray icon goes (the desktop's notification area when null).
    explicit MainWindow(QWidget* parent = nullptr, std::unique_ptr<TrayShell> shell = nullptr,
                        Controls controls = Controls::AtOnce);
    ~MainWindow() override;

    // Whether the controls exist (with Controls::WhenShown, not before the window is first shown).
    bool controlsBuilt() const { return built_; }

    // --- What the agent's glue sets and reads ---------------------------------------------------

    // The activity log shown in logView, refreshed on every change (the log's onChanged is
    // taken over; a callback already installed there is still called first). Not owned.
    void setLog(ActivityLog* log);
    ActivityLog* log() const { return log_; }
    // The location text in the status bar's second panel.
    void setLocationText(const QString& text);
    // The last poll's line and the company's line, each label sized to its text.
    void setStatusLines(const QString& lastPoll, const QString& companyLine);
    void setLastPollText(const QString& text);
    void setCompanyLineText(const QString& text);
    // The company's line: "Empresa: SSP = <ssp>  CPF/CNPJ = <cpfCnpj>".
    void setCompany(const QString& ssp, const QString& cpfCnpj);
    // busyLabel ("Buscando...") shown while a poll cycle runs, painted at once because the cycle
    // keeps the thread busy.
    void setBusy(bool busy);
    // The error list, one ficha number per row in the order the fichas failed; live while the
    // error panel is open.
    void appendError(const QString& ficha);
    void setErrors(const QStringList& fichas);
    // The answer holders (never seen, kept for inspection only).
    void setPollAnswer(const std::string& bytes);
    void setFichaAnswer(const std::string& bytes);
    // Where "&Imprimir" writes the log before printing it (TEMP/HIST.TEMP).
    void setPrintFile(const std::filesystem::path& file) { printFile_ = file; }
    const std::filesystem::path& printFile() const { return printFile_; }
    // Initial folder of the save dialog (the user's home folder unless set).
    void setSaveFolder(const QString& folder) { saveFolder_ = folder; }

    // The exit flag: only when it is set may the window close (and the application end).
    bool exitFlag() const { return exitFlag_; }
    void setExitFlag(bool set) { exitFlag_ = set; }

    // Without a notification area on a desktop the window cannot be hidden where nobody can
    // reach it: it starts minimised and closing it minimises it, and its frame offers the window
    // manager the minimise function (a window manager such as GNOME's refuses to minimise a window
    // that does not). On by default when there is a display but no tray.
    bool traylessMode() const { return trayless_; }
    void setTraylessMode(bool trayless);
    // A notification area came after start-up: the icon is in it now, the window leaves the taskbar.
    void TrayAppeared();
    // The window at start: hidden (reachable from the tray), or minimised in trayless mode.
    void ShowAtStartup();

    // Fits the window into `room` (the client area the screen leaves it, in the window's own
    // pixels): where the designed 626 x 468 does not fit (a high scale factor on a small screen),
    // the log view gives up what is missing and everything below it moves up (or left) with it;
    // where it fits, the window keeps its designed size.
    void FitInto(QSize room);

    // The poll timer: single shot, restarted by the poll cycle at its normal end.
    void startPollTimer() { pollTimer->start(); }
    void stopPollTimer() { pollTimer->stop(); }
    // Starts the timer unless it is already running (never restarts a running interval).
    void enablePollTimer();
    // The poll timer's interval, shown in intervalLabel as hh:mm:ss (whole seconds).
    void setPollInterval(int ms);

    // --- What the operator does -----------------------------------------------------------------

    // "&Detalhes" in the tray menu, or a double click on the icon: the window shown and raised.
    void showFromTray();
    void onMinimiseClicked();
    // Whether a close request may proceed; when not, the window is hidden (or minimised).
    bool mayClose();
    // "&Fechar e Sair" or "&Sair": asks, and ends the agent on yes.
    void confirmExit();
    void onSaveClicked();
    void onPrintClicked();
    void onShowErrorsClicked();
    void onErrorPanelOkClicked();

    // The text shown in logView (for tests).
    QString shownLogText() const;

    // --- Controls (null until built) -----------------------------------------------------------

    QLabel* logHeading = nullptr; // "Histórico de Transações"
    QPlainTextEdit* logView = nullptr;
    QLabel* busyLabel = nullptr; // "Buscando..."
    QPushButton* showErrorsButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* printButton = nullptr;
    QPushButton* minimiseButton = nullptr;
    QPushButton* exitButton = nullptr;
    RoundedFrame* lastPollFrame = nullptr;
    QLabel* lastPollHeading = nullptr; // "Ultima Busca:"
    QLabel* lastPollLabel = nullptr;
    QLabel* companyLabel = nullptr;
    QLabel* intervalLabel = nullptr;
    PanelStatusBar* statusBar = nullptr; // version, database location, "NORVA"
    QFrame* errorPanel = nullptr;
    QLabel* errorPanelHeading = nullptr;
    QListWidget* errorList = nullptr;
    QPushButton* errorPanelOkButton = nullptr;
    QPlainTextEdit* pollAnswerHolder = nullptr;  // the last poll answer, hidden
    QPlainTextEdit* fichaAnswerHolder = nullptr; // the last ficha answer, hidden
    QTimer* pollTimer = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* detailsAction = nullptr; // "&Detalhes"
    QAction* menuSeparator = nullptr;
    QAction* exitAction = nullptr;     // "&Sair"
    std::array<QPixmap, 2> menuImages; // the pictures of the two menu entries
    TrayIcon* trayIcon = nullptr;

signals:
    // The poll timer ran out: time for a poll cycle.
    void pollTick();
    // The operator confirmed the exit; the application is told to end right after.
    void exitConfirmed();
    // The session manager ends the session (its last word after the query before logoff): the
    // exit flag is set and the application ends, in order as on SIGTERM.
    void sessionEnded();

public:
    // The first showing builds what Controls::WhenShown left for later.
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the controls show, kept while they are not built.
    struct Pending
    {
        QString location;
        QString lastPoll = QStringLiteral("...");
        QString companyLine = QStringLiteral("...");
        QStringList errors;
        bool busy = false;
        // The answers as the holders would show them: at most 256 KiB, and the length.
        struct Answer
        {
            std::string shown;
            std::size_t size = 0;
        };
        std::optional<Answer> pollAnswer;
        std::optional<Answer> fichaAnswer;
    };

    // The looks, the controls, the error panel and the tray icon, filled with what is pending.
    void BuildWindow();
    void BuildControls();
    void BuildErrorPanel();
    void BuildTray(std::unique_ptr<TrayShell> shell);
    void RefreshLog();
    void ReplaceHolder(QPlainTextEdit*& holder, const char* name, const std::string& bytes, std::size_t size);
    void SetAnswer(QPlainTextEdit*& holder, const char* name, std::optional<Pending::Answer>& pending,
                   const std::string& bytes);
    static Pending::Answer Shown(const std::string& bytes);
    void ShowInterval();
    void HideOrMinimise();
    // Once, at the first showing: the window fitted into its screen's work area and in the middle of it.
    void CentreOnDesktop();
    // The frame's flags: a close button only, and the minimise function where there is no tray.
    void ApplyFrame();
    void CommitDataRequest(QSessionManager& manager);
    // Writes the log's bytes to file; false (after the error report) when it cannot be written.
    bool WriteLogTo(const std::filesystem::path& file, mode_t mode = 0666, FileMode rule = FileMode::NarrowedByUmask);
    // A log saved to a new file: the owner's and the group's, never others' (the umask may narrow it).
    static constexpr mode_t kNewSaveFileMode = 0660;

    ActivityLog* log_ = nullptr;
    std::string shownBytes_;
    std::filesystem::path printFile_;
    QString saveFolder_;
    bool exitFlag_ = false;
    bool trayless_ = false;
    bool centred_ = false;
    bool built_ = false;
    std::unique_ptr<TrayShell> shell_; // until the tray icon is made
    Pending pending_;
};

} // namespace vantrel
