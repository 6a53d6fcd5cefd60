#include "gui/MainWindow.h"

#include "gui/Icons.h"
#include "gui/MessageBox.h"
#include "gui/Printing.h"
#include "import/ActivityLog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSessionManager>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <exception>
#include <sys/stat.h>

namespace vantrel
{

namespace
{

// The faces the window was designed with. Where they are missing, a face of like width stands in
// (the metric twin of Arial rather than a wider default), so that the captions fit their buttons.
void InstallFaceSubstitutes()
{
    static const bool done = [] {
        const QStringList narrow{QStringLiteral("Liberation Sans"), QStringLiteral("Arial")};
        QFont::insertSubstitutions(QStringLiteral("Tahoma"), narrow);
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), narrow);
        return true;
    }();
    (void)done;
}

QFont PixelFont(const char* family, int pixels, bool bold = false)
{
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void SetColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint place, const QFont& font)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->move(place);
    label->adjustSize();
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect place, const QFont& font)
{
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setFont(font);
    button->setGeometry(place);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QPlainTextEdit* MakeHiddenHolder(QWidget* parent, const char* name, QRect place)
{
    auto* holder = new QPlainTextEdit(QString::fromUtf8(name), parent);
    holder->setObjectName(QString::fromUtf8(name));
    holder->setGeometry(place);
    holder->setReadOnly(true);
    holder->setFocusPolicy(Qt::NoFocus);
    holder->hide();
    return holder;
}

// The log as the log view shows it: one paragraph per line, whatever the line breaks.
QString DisplayText(const std::string& bytes)
{
    QString text = FromWindows1252(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

const QColor kMaroon(128, 0, 0);
const QColor kGrey(128, 128, 128);
const QColor kSilver(192, 192, 192);
const QColor kLogBackground(230, 230, 230);
const QColor kLastPollBackground(255, 255, 176);

constexpr int kStatusBarHeight = 19;
// What a window manager's frame usually takes, before the real one is known.
constexpr int kTitleBarAllowance = 32;
constexpr int kFrameAllowance = 4;
// The most the log view gives up to fit a small screen: it keeps 127 of its 327 rows and 410 of
// its 610 columns (the buttons then still clear "Buscando...").
constexpr int kMostShortened = 200;
constexpr int kMostNarrowed = 120;
// The most of an answer the hidden holders show (an answer of the service is a few kilobytes).
constexpr std::size_t kHolderShownBytes = 256 * 1024;
constexpr int kStatusPanelGap = 2;
// errorPanel's border and the inner edge around its client area.
constexpr int kErrorPanelEdge = 2;

} // namespace

void RoundedFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(penColor, 1));
    painter.setBrush(brushColor);
    // A rounded rectangle's corners are a quarter of its shorter side across.
    const qreal radius = std::min(width(), height()) / 8.0;
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), radius, radius);
}

QLabel* PanelStatusBar::addPanel(const PanelSpec& panel, const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("statusPanel%1").arg(panels_.size() + 1));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(panel.alignment | Qt::AlignVCenter);
    label->setIndent(2);
    if (panel.bevel) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(1);
    }
    panels_.push_back(label);
    widths_.push_back(panel.width);
    Layout();
    return label;
}

void PanelStatusBar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    Layout();
}

void PanelStatusBar::Layout()
{
    int left = 0;
    for (size_t i = 0; i < panels_.size(); ++i) {
        const bool last = i + 1 == panels_.size();
        const int span = last ? std::max(width() - left, kStatusPanelGap + 1) : widths_[i];
        panels_[i]->setGeometry(left, kStatusPanelGap, span - kStatusPanelGap, height() - kStatusPanelGap);
        left += widths_[i];
    }
}

MainWindow::MainWindow(QWidget* parent, std::unique_ptr<TrayShell> shell, Controls controls)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      shell_(std::move(shell))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setFixedSize(kClientWidth, kClientHeight);
    printFile_ = std::filesystem::path(QFile::encodeName(QDir::tempPath()).toStdString()) / kPrintFileName;
    saveFolder_ = QDir::homePath();

    pollTimer = new QTimer(this);
    pollTimer->setObjectName(QStringLiteral("pollTimer"));
    pollTimer->setSingleShot(true);
    pollTimer->setInterval(kPollIntervalMs);
    connect(pollTimer, &QTimer::timeout, this, &MainWindow::pollTick);
    // Counting starts when the window is loaded, before start-up has run.
    pollTimer->start();

    // Headless there is no desktop to be trayless on: the notification area is not even asked for
    // (under a desktop's platform theme, asking may connect to the session bus).
    trayless_ = !IsHeadless() && !QtTrayShell::Available();
    ApplyFrame();

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, &MainWindow::CommitDataRequest);
        // The session manager's end of the session reaches the application as a quit request.
        app->installEventFilter(this);
    }

    if (controls == Controls::AtOnce)
        BuildWindow();
}

void MainWindow::BuildWindow()
{
    built_ = true;
    icons::InitResources();
    InstallFaceSubstitutes();
    setWindowIcon(icons::Application());
    setFont(PixelFont("Arial", 11));
    setAutoFillBackground(true);
    SetColour(this, QPalette::Window, palette().color(QPalette::Button));

    BuildControls();
    BuildErrorPanel();
    BuildTray(std::move(shell_));

    // What was given before the controls existed.
    setLocationText(pending_.location);
    setStatusLines(pending_.lastPoll, pending_.companyLine);
    setErrors(pending_.errors);
    ShowInterval();
    busyLabel->setVisible(pending_.busy);
    if (pending_.pollAnswer)
        ReplaceHolder(pollAnswerHolder, "pollAnswerHolder", pending_.pollAnswer->shown, pending_.pollAnswer->size);
    if (pending_.fichaAnswer)
        ReplaceHolder(fichaAnswerHolder, "fichaAnswerHolder", pending_.fichaAnswer->shown, pending_.fichaAnswer->size);
    pending_ = Pending();
    RefreshLog();
}

void MainWindow::setVisible(bool visible)
{
    if (visible && !built_)
        BuildWindow();
    QWidget::setVisible(visible);
}

MainWindow::~MainWindow()
{
    pollTimer->stop();
}

void MainWindow::setPollInterval(int ms)
{
    pollTimer->setInterval(ms);
    ShowInterval();
}

void MainWindow::ShowInterval()
{
    if (!built_)
        return;
    const int seconds = pollTimer->interval() / 1000;
    intervalLabel->setText(QStringLiteral("Intervalo entre consultas %1:%2:%3")
                               .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                               .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(seconds % 60, 2, 10, QLatin1Char('0')));
    intervalLabel->adjustSize();
}

void MainWindow::BuildControls()
{
    const QFont buttonFont = PixelFont("Tahoma", 11, true);

    // Labels and the shape lie beneath the controls that have windows of their own, in the
    // order of the design.
    logHeading = MakeLabel(this, "logHeading", QString::fromUtf8(kLogTitle), {0, 0}, PixelFont("Arial", 11, true));
    logHeading->setGeometry(0, 0, kClientWidth, 14);
    logHeading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    SetColour(logHeading, QPalette::WindowText, Qt::black);

    busyLabel = MakeLabel(this, "busyLabel", QStringLiteral("Buscando..."), {8, 354}, PixelFont("Arial", 15, true));
    busyLabel->hide();

    lastPollFrame = new RoundedFrame(this);
    lastPollFrame->setObjectName(QStringLiteral("lastPollFrame"));
    lastPollFrame->setGeometry(6, 380, 591, 51);

    lastPollHeading =
        MakeLabel(this, "lastPollHeading", QStringLiteral("Ultima Busca:"), {10, 384}, PixelFont("Arial", 13, true));
    lastPollLabel = MakeLabel(this, "lastPollLabel", QStringLiteral("..."), {103, 385}, PixelFont("Arial", 12, true));
    lastPollLabel->setAutoFillBackground(true);
    SetColour(lastPollLabel, QPalette::Window, kLastPollBackground);
    companyLabel = MakeLabel(this, "companyLabel", QStringLiteral("..."), {9, 404}, PixelFont("Arial", 12));
    SetColour(companyLabel, QPalette::WindowText, kGrey);
    intervalLabel =
        MakeLabel(this, "intervalLabel", QString::fromUtf8(kIntervalText), {11, 432}, PixelFont("Arial", 12));
    SetColour(intervalLabel, QPalette::WindowText, kMaroon);

    logView = new QPlainTextEdit(this);
    logView->setObjectName(QStringLiteral("logView"));
    logView->setGeometry(1, 12, 610, 327);
    logView->setReadOnly(true);
    logView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    logView->setFocusPolicy(Qt::StrongFocus);
    logView->setFrameShape(QFrame::NoFrame);
    logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logView->setFont(PixelFont("Courier New", 11));
    {
        QPalette palette = logView->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Base, kLogBackground);
            palette.setColor(group, QPalette::Text, kMaroon);
        }
        logView->setPalette(palette);
    }

    showErrorsButton = MakeButton(this, "showErrorsButton", "&Ver Erros", {228, 350, 95, 23}, buttonFont);
    saveButton = MakeButton(this, "saveButton", "&Salvar", {327, 350, 48, 23}, buttonFont);
    printButton = MakeButton(this, "printButton", "&Imprimir", {378, 350, 61, 23}, buttonFont);
    minimiseButton = MakeButton(this, "minimiseButton", "&Minimizar", {441, 350, 64, 23}, buttonFont);
    exitButton = MakeButton(this, "exitButton", "&Fechar e Sair", {507, 350, 89, 23}, buttonFont);
    connect(showErrorsButton, &QPushButton::clicked, this, &MainWindow::onShowErrorsClicked);
    connect(saveButton, &QPushButton::clicked, this, &MainWindow::onSaveClicked);
    connect(printButton, &QPushButton::clicked, this, &MainWindow::onPrintClicked);
    connect(minimiseButton, &QPushButton::clicked, this, &MainWindow::onMinimiseClicked);
    connect(exitButton, &QPushButton::clicked, this, &MainWindow::confirmExit);

    statusBar = new PanelStatusBar(this);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    statusBar->addPanel({150, Qt::AlignHCenter, true}, QString::fromUtf8(kVersionText));
    statusBar->addPanel({400, Qt::AlignLeft, true}, QString());
    statusBar->addPanel({500, Qt::AlignHCenter, false}, QStringLiteral("NORVA"));

    pollAnswerHolder = MakeHiddenHolder(this, "pollAnswerHolder", {379, 744, 604, 89});
    fichaAnswerHolder = MakeHiddenHolder(this, "fichaAnswerHolder", {373, 637, 605, 104});

    setTabOrder(showErrorsButton, saveButton);
    setTabOrder(saveButton, printButton);
    setTabOrder(printButton, minimiseButton);
    setTabOrder(minimiseButton, exitButton);
    setTabOrder(exitButton, logView);
}

void MainWindow::BuildErrorPanel()
{
    errorPanel = new QFrame(this);
    errorPanel->setObjectName(QStringLiteral("errorPanel"));
    errorPanel->setGeometry(81, 115, 453, 218);
    errorPanel->setFrameStyle(QFrame::Box | QFrame::Plain);
    errorPanel->setLineWidth(1);
    errorPanel->setAutoFillBackground(true);
    const QPoint client(kErrorPanelEdge, kErrorPanelEdge);

    errorPanelHeading = new QLabel(QStringLiteral("Fichas que chegaram com erro"), errorPanel);
    errorPanelHeading->setObjectName(QStringLiteral("errorPanelHeading"));
    errorPanelHeading->setGeometry(QRect(client, QSize(449, 14)));
    errorPanelHeading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    errorPanelHeading->setAutoFillBackground(true);
    SetColour(errorPanelHeading, QPalette::Window, kSilver);

    errorList = new QListWidget(errorPanel);
    errorList->setObjectName(QStringLiteral("errorList"));
    errorList->setGeometry(QRect(client + QPoint(3, 16), QSize(445, 169)));
    errorList->setFrameStyle(QFrame::Box | QFrame::Plain);
    errorList->setLineWidth(1);

    errorPanelOkButton =
        MakeButton(errorPanel, "errorPanelOkButton", "OK", QRect(client + QPoint(192, 188), QSize(75, 25)),
                   PixelFont("MS Sans Serif", 11, true));
    connect(errorPanelOkButton, &QPushButton::clicked, this, &MainWindow::onErrorPanelOkClicked);

    errorPanel->hide();
    errorPanel->raise();
}

void MainWindow::BuildTray(std::unique_ptr<TrayShell> shell)
{
    menuImages = icons::MenuImages();

    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    detailsAction = trayMenu->addAction(QIcon(menuImages[0]), QStringLiteral("&Detalhes"));
    detailsAction->setObjectName(QStringLiteral("detailsAction"));
    menuSeparator = trayMenu->addSeparator();
    menuSeparator->setObjectName(QStringLiteral("menuSeparator"));
    exitAction = trayMenu->addAction(QIcon(menuImages[1]), QStringLiteral("&Sair"));
    exitAction->setObjectName(QStringLiteral("exitAction"));
    trayMenu->setDefaultAction(detailsAction);
    connect(detailsAction, &QAction::triggered, this, &MainWindow::showFromTray);
    connect(exitAction, &QAction::triggered, this, &MainWindow::confirmExit);

    trayIcon = new TrayIcon(this, std::move(shell));
    trayIcon->setObjectName(QStringLiteral("trayIcon"));
    trayIcon->shell().setAppearedSink([this] { TrayAppeared(); });
    trayIcon->setIcon(icons::Application());
    trayIcon->setEnabled(true);
    trayIcon->setToolTip(QStringLiteral("Vantrel"));
    trayIcon->setPopupMenu(trayMenu);
    trayIcon->setAutoShow(true);
    trayIcon->onDoubleClicked = [this](TrayIcon*) { showFromTray(); };
}

void MainWindow::setLog(ActivityLog* log)
{
    log_ = log;
    if (log != nullptr) {
        QPointer<MainWindow> self(this);
        std::function<void()> previous = std::move(log->onChanged);
        log->onChanged = [self, log, previous = std::move(previous)] {
            if (previous) {
                previous();
            }
            if (self && self->log_ == log) {
                self->RefreshLog();
            }
        };
    }
    RefreshLog();
}

void MainWindow::RefreshLog()
{
    if (!built_)
        return; // shown whole when the controls are built
    static const std::string kNoLog;
    const std::string& bytes = log_ != nullptr ? log_->text() : kNoLog;
    if (bytes == shownBytes_) {
        return;
    }
    // Lines are only ever appended: add the new ones instead of laying the whole log out again.
    const bool appended = !shownBytes_.empty() && shownBytes_.back() == '\n' && bytes.size() > shownBytes_.size() &&
                          bytes.compare(0, shownBytes_.size(), shownBytes_) == 0;
    if (appended) {
        QTextCursor cursor(logView->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(DisplayText(bytes.substr(shownBytes_.size())));
    } else {
        logView->setPlainText(DisplayText(bytes));
    }
    shownBytes_ = bytes;
    logView->moveCursor(QTextCursor::End);
    logView->ensureCursorVisible();
    logView->verticalScrollBar()->setValue(logView->verticalScrollBar()->maximum());
}

QString MainWindow::shownLogText() const
{
    return built_ ? logView->toPlainText() : QString();
}

void MainWindow::setLocationText(const QString& text)
{
    if (!built_) {
        pending_.location = text;
        return;
    }
    statusBar->panel(1)->setText(text);
}

void MainWindow::setStatusLines(const QString& lastPoll, const QString& companyLine)
{
    setLastPollText(lastPoll);
    setCompanyLineText(companyLine);
}

void MainWindow::setLastPollText(const QString& text)
{
    if (!built_) {
        pending_.lastPoll = text;
        return;
    }
    lastPollLabel->setText(text);
    lastPollLabel->adjustSize();
}

void MainWindow::setCompanyLineText(const QString& text)
{
    if (!built_) {
        pending_.companyLine = text;
        return;
    }
    companyLabel->setText(text);
    companyLabel->adjustSize();
}

void MainWindow::setCompany(const QString& ssp, const QString& cpfCnpj)
{
    setCompanyLineText(QStringLiteral("Empresa: SSP = ") + ssp + QStringLiteral("  CPF/CNPJ = ") + cpfCnpj);
}

void MainWindow::setBusy(bool busy)
{
    if (!built_) {
        pending_.busy = busy;
        return;
    }
    const QRect area = busyLabel->geometry();
    busyLabel->setVisible(busy);
    if (isVisible()) {
        repaint(area);
    }
}

void MainWindow::appendError(const QString& ficha)
{
    if (!built_) {
        pending_.errors.append(ficha);
        return;
    }
    errorList->addItem(ficha);
}

void MainWindow::setErrors(const QStringList& fichas)
{
    if (!built_) {
        pending_.errors = fichas;
        return;
    }
    errorList->clear();
    errorList->addItems(fichas);
}

MainWindow::Pending::Answer MainWindow::Shown(const std::string& bytes)
{
    return {bytes.substr(0, kHolderShownBytes), bytes.size()};
}

void MainWindow::ReplaceHolder(QPlainTextEdit*& holder, const char* name, const std::string& bytes, std::size_t size)
{
    // A text edit keeps some memory for every multi-line text set into it (about 900 bytes for an
    // answer, freed only with the widget); a cycle of many fetches would pile it up. Each answer
    // gets a fresh holder, which keeps memory flat however long a cycle runs.
    const QRect place = holder->geometry();
    delete holder;
    holder = MakeHiddenHolder(this, name, place);
    // Laying out a text of megabytes on one line takes a text edit minutes and gigabytes; the
    // holders are never seen, and the agent reads the answers from its own copies, so a hostile
    // answer is shown cut, with its length.
    if (size > bytes.size()) {
        holder->setPlainText(DisplayText(bytes) + QStringLiteral("... (%1 bytes)").arg(static_cast<qulonglong>(size)));
    } else {
        holder->setPlainText(DisplayText(bytes));
    }
}

void MainWindow::setPollAnswer(const std::string& bytes)
{
    SetAnswer(pollAnswerHolder, "pollAnswerHolder", pending_.pollAnswer, bytes);
}

void MainWindow::setFichaAnswer(const std::string& bytes)
{
    SetAnswer(fichaAnswerHolder, "fichaAnswerHolder", pending_.fichaAnswer, bytes);
}

void MainWindow::SetAnswer(QPlainTextEdit*& holder, const char* name, std::optional<Pending::Answer>& pending,
                           const std::string& bytes)
{
    if (!built_)
        pending = Shown(bytes);
    else if (bytes.size() > kHolderShownBytes)
        ReplaceHolder(holder, name, bytes.substr(0, kHolderShownBytes), bytes.size());
    else
        ReplaceHolder(holder, name, bytes, bytes.size());
}

void MainWindow::ShowAtStartup()
{
    if (trayless_) {
        // Not moved until it is restored: moving a window that is shown minimised brings it back
        // to the normal state (the window manager would map it in front, with the keyboard).
        showMinimized();
    } else {
        hide();
    }
}

void MainWindow::TrayAppeared()
{
    if (!trayless_) {
        return;
    }
    // The minimised window stood in for the icon; with the icon there it goes back to the tray.
    if (isMinimized()) {
        hide();
    }
    setTraylessMode(false);
}

void MainWindow::setTraylessMode(bool trayless)
{
    if (trayless == trayless_)
        return;
    trayless_ = trayless;
    ApplyFrame();
}

void MainWindow::ApplyFrame()
{
    const Qt::WindowFlags frame = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                  Qt::MSWindowsFixedSizeDialogHint |
                                  (trayless_ ? Qt::WindowMinimizeButtonHint : Qt::WindowFlags());
    if (windowFlags() == frame)
        return;
    // New flags take a shown window off the screen; it comes back as it was.
    const bool shown = isVisible();
    const bool minimised = isMinimized();
    setWindowFlags(frame);
    if (shown) {
        if (minimised)
            showMinimized();
        else
            show();
    }
}

void MainWindow::enablePollTimer()
{
    if (!pollTimer->isActive()) {
        pollTimer->start();
    }
}

void MainWindow::showFromTray()
{
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

void MainWindow::onMinimiseClicked()
{
    close();
}

bool MainWindow::mayClose()
{
    if (exitFlag_) {
        return true;
    }
    HideOrMinimise();
    return false;
}

void MainWindow::HideOrMinimise()
{
    if (trayless_) {
        showMinimized();
    } else {
        hide();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (mayClose()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::CommitDataRequest(QSessionManager& manager)
{
    // The query before logoff or shutdown. The agent cannot outlive the session, so it never holds
    // the logoff up (a refusal only shows the desktop's "blocking logout" and ends with the agent
    // killed, without committing): it commits and closes in order when the session manager then
    // ends the session (eventFilter), or on the SIGTERM that ends the session's processes.
    // Nothing to ask the operator, nothing to hide: the window stays as it is.
    (void)manager;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A quit request that the exit command did not make comes from the session manager ending the
    // session. Without the exit flag the window would refuse to close and the quit would be
    // dropped, leaving the agent to be killed.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit && !exitFlag_) {
        pollTimer->stop();
        exitFlag_ = true;
        emit sessionEnded();
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!isMinimized())
        CentreOnDesktop();
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A window that started minimised is centred when it is first restored.
    if (event->type() == QEvent::WindowStateChange && isVisible() && !isMinimized())
        CentreOnDesktop();
}

void MainWindow::CentreOnDesktop()
{
    if (centred_)
        return;
    centred_ = true;
    const QScreen* where = screen();
    if (where == nullptr)
        return;
    // Before the window manager has framed the window its frame is not known: room is left for a
    // title bar and borders of the usual size.
    QMargins frame(frameGeometry().left() - geometry().left(), geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    const bool framed = !frame.isNull();
    if (!framed)
        frame = QMargins(kFrameAllowance, kTitleBarAllowance, kFrameAllowance, kFrameAllowance);
    const QRect area = where->availableGeometry();
    FitInto(area.marginsRemoved(frame).size());
    const QPoint place = PlaceOnDesktop(area, size().grownBy(frame));
    // Until the frame is known a move places the client area itself: it goes below the room left
    // for the title bar, not under it.
    move(framed ? place : place + QPoint(frame.left(), frame.top()));
}

void MainWindow::FitInto(QSize room)
{
    if (!built_)
        BuildWindow();
    // The log view keeps a few lines whatever the screen; below that the window stands partly off it.
    const int dx = std::clamp(kClientWidth - room.width(), 0, kMostNarrowed);
    const int dy = std::clamp(kClientHeight - room.height(), 0, kMostShortened);
    if (QSize(kClientWidth - dx, kClientHeight - dy) == size())
        return;
    // Everything is placed from its designed place, so that fitting again (another screen) starts afresh.
    setFixedSize(kClientWidth - dx, kClientHeight - dy);
    logHeading->setGeometry(0, 0, kClientWidth - dx, 14);
    logView->setGeometry(1, 12, 610 - dx, 327 - dy);
    const auto below = [dy](QWidget* widget, QPoint designed) { widget->move(designed.x(), designed.y() - dy); };
    below(busyLabel, {8, 354});
    showErrorsButton->move(228 - dx, 350 - dy);
    saveButton->move(327 - dx, 350 - dy);
    printButton->move(378 - dx, 350 - dy);
    minimiseButton->move(441 - dx, 350 - dy);
    exitButton->move(507 - dx, 350 - dy);
    lastPollFrame->setGeometry(6, 380 - dy, 591 - dx, 51);
    below(lastPollHeading, {10, 384});
    below(lastPollLabel, {103, 385});
    below(companyLabel, {9, 404});
    below(intervalLabel, {11, 432});
    statusBar->setGeometry(0, kClientHeight - dy - kStatusBarHeight, kClientWidth - dx, kStatusBarHeight);
    // The error panel stays over the log view, as high as it can.
    errorPanel->move(std::max(0, 81 - dx / 2), std::max(12, 115 - dy));
}

QPoint PlaceOnDesktop(const QRect& desktop, const QSize& frame)
{
    // Centred, then moved back into the desktop: the right and bottom edges first, the left and top
    // last, so that a window larger than the desktop (a high scale factor on a small screen) keeps
    // its title bar and its left edge in view.
    QPoint place = desktop.center() - QPoint(frame.width() / 2, frame.height() / 2);
    place.setX(std::max(desktop.left(), std::min(place.x(), desktop.right() + 1 - frame.width())));
    place.setY(std::max(desktop.top(), std::min(place.y(), desktop.bottom() + 1 - frame.height())));
    return place;
}

void MainWindow::confirmExit()
{
    if (MessageBox::Confirm(QString::fromUtf8(kExitQuestion), isVisible() ? this : nullptr) !=
        MessageBox::Answer::Yes) {
        return;
    }
    pollTimer->stop();
    exitFlag_ = true;
    emit exitConfirmed();
    QCoreApplication::quit();
}

bool MainWindow::WriteLogTo(const std::filesystem::path& file, mode_t mode, FileMode rule)
{
    try {
        WriteFileAtomically(file, log_ != nullptr ? log_->text() : std::string(), mode, rule);
        return true;
    } catch (const std::exception& error) {
        MessageBox::ErrorReport(MessageText(error.what()), isVisible() ? this : nullptr);
        return false;
    }
}

void MainWindow::onSaveClicked()
{
    FileDialogs::SaveOptions options;
    options.title = QString::fromUtf8(kSaveTitle);
    options.folder = saveFolder_;
    options.filters = QStringList{QStringLiteral("TXT (*.TXT)"), QStringLiteral("DOC (*.DOC)")};
    options.defaultSuffix = QStringLiteral("TXT");
    // The dialog asks before an existing file is replaced.
    options.confirmOverwrite = true;
    const QString name = FileDialogs::getSaveFileName(this, options);
    if (name.isEmpty()) {
        return;
    }
    // The chosen type does not change the content: a .DOC file holds the same plain text. The log
    // holds owners' names and plates: a file replaced keeps its own mode, never a looser one, and a
    // new file is not readable by others.
    const std::filesystem::path file(QFile::encodeName(name).toStdString());
    struct stat existing = {};
    if (::lstat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        WriteLogTo(file, existing.st_mode & 0777, FileMode::Exact);
    else
        WriteLogTo(file, kNewSaveFileMode);
}

void MainWindow::onPrintClicked()
{
    QPrinter printer(QPrinter::HighResolution);
    // The queue and the printed file say what the job is.
    printer.setDocName(QString::fromUtf8(kLogTitle));
    if (!PrintDialogs::exec(printer, this)) {
        return;
    }
    // The print file holds the log (owners' names, plates): for this user alone.
    constexpr mode_t kPrintFileMode = 0600;
    if (!WriteLogTo(printFile_, kPrintFileMode)) {
        return;
    }
    // What is printed is what was written, not read back by a name that another user of a shared
    // TEMP could make point elsewhere meanwhile.
    try {
        PrintText(FromWindows1252(log_ != nullptr ? log_->text() : std::string()), printer);
    } catch (const std::exception& error) {
        MessageBox::ErrorReport(MessageText(error.what()), isVisible() ? this : nullptr);
    }
}

void MainWindow::onShowErrorsClicked()
{
    errorPanel->show();
    errorPanel->raise();
}

void MainWindow::onErrorPanelOkClicked()
{
    errorPanel->hide();
}

} // namespace vantrel
