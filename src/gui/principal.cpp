#include "gui/principal.h"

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
#include <exception>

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

// The log as the memo shows it: one paragraph per line, whatever the line breaks.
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
// The most of an answer the hidden holders show (an answer of the service is a few kilobytes).
constexpr std::size_t kHolderShownBytes = 256 * 1024;
constexpr int kStatusPanelGap = 2;
// Panel1's border and the inner edge around its client area.
constexpr int kErrorPanelEdge = 2;

} // namespace

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(penColor, 1));
    painter.setBrush(brushColor);
    // A rounded rectangle's corners are a quarter of its shorter side across.
    const qreal radius = std::min(width(), height()) / 8.0;
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), radius, radius);
}

QLabel* TStatusBar::addPanel(const PanelSpec& panel, const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("Panel%1").arg(panels_.size() + 1));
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

void TStatusBar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    Layout();
}

void TStatusBar::Layout()
{
    int left = 0;
    for (size_t i = 0; i < panels_.size(); ++i) {
        const bool last = i + 1 == panels_.size();
        const int span = last ? std::max(width() - left, kStatusPanelGap + 1) : widths_[i];
        panels_[i]->setGeometry(left, kStatusPanelGap, span - kStatusPanelGap, height() - kStatusPanelGap);
        left += widths_[i];
    }
}

TFrmPrincipal::TFrmPrincipal(QWidget* parent, std::unique_ptr<TrayShell> shell)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    icons::InitResources();
    InstallFaceSubstitutes();
    setObjectName(QStringLiteral("FrmPrincipal"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(icons::Application());
    setFixedSize(kClientWidth, kClientHeight);
    setFont(PixelFont("Arial", 11));
    setAutoFillBackground(true);
    SetColour(this, QPalette::Window, palette().color(QPalette::Button));
    printFile_ = std::filesystem::path(QFile::encodeName(QDir::tempPath()).toStdString()) / kPrintFileName;
    saveFolder_ = QDir::homePath();

    BuildControls();
    BuildErrorPanel();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(kPollIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TFrmPrincipal::pollTick);
    // Counting starts when the window is loaded, before start-up has run.
    Timer1->start();

    BuildTray(std::move(shell));
    trayless_ = !QtTrayShell::Available() && !IsHeadless();

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, &TFrmPrincipal::CommitDataRequest);
        // The session manager's end of the session reaches the application as a quit request.
        app->installEventFilter(this);
    }
}

TFrmPrincipal::~TFrmPrincipal()
{
    Timer1->stop();
}

void TFrmPrincipal::setPollInterval(int ms)
{
    Timer1->setInterval(ms);
    const int seconds = ms / 1000;
    Label3->setText(QStringLiteral("Intervalo entre consultas %1:%2:%3")
                        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(seconds % 60, 2, 10, QLatin1Char('0')));
    Label3->adjustSize();
}

void TFrmPrincipal::BuildControls()
{
    const QFont buttonFont = PixelFont("Tahoma", 11, true);

    // Labels and the shape lie beneath the controls that have windows of their own, in the
    // order of the design.
    Label1 = MakeLabel(this, "Label1", QString::fromUtf8(kLogTitle), {0, 0}, PixelFont("Arial", 11, true));
    Label1->setGeometry(0, 0, kClientWidth, 14);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    SetColour(Label1, QPalette::WindowText, Qt::black);

    lblAviso = MakeLabel(this, "lblAviso", QStringLiteral("Buscando..."), {8, 354}, PixelFont("Arial", 15, true));
    lblAviso->hide();

    Shape1 = new TShape(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(6, 380, 591, 51);

    Label2 = MakeLabel(this, "Label2", QStringLiteral("Ultima Busca:"), {10, 384}, PixelFont("Arial", 13, true));
    LblRes = MakeLabel(this, "LblRes", QStringLiteral("..."), {103, 385}, PixelFont("Arial", 12, true));
    LblRes->setAutoFillBackground(true);
    SetColour(LblRes, QPalette::Window, kLastPollBackground);
    LblRes2 = MakeLabel(this, "LblRes2", QStringLiteral("..."), {9, 404}, PixelFont("Arial", 12));
    SetColour(LblRes2, QPalette::WindowText, kGrey);
    Label3 = MakeLabel(this, "Label3", QString::fromUtf8(kIntervalText), {11, 432}, PixelFont("Arial", 12));
    SetColour(Label3, QPalette::WindowText, kMaroon);

    memoDetalhes = new QPlainTextEdit(this);
    memoDetalhes->setObjectName(QStringLiteral("memoDetalhes"));
    memoDetalhes->setGeometry(1, 12, 610, 327);
    memoDetalhes->setReadOnly(true);
    memoDetalhes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memoDetalhes->setFocusPolicy(Qt::StrongFocus);
    memoDetalhes->setFrameShape(QFrame::NoFrame);
    memoDetalhes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoDetalhes->setFont(PixelFont("Courier New", 11));
    {
        QPalette palette = memoDetalhes->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Base, kLogBackground);
            palette.setColor(group, QPalette::Text, kMaroon);
        }
        memoDetalhes->setPalette(palette);
    }

    BitBtn3 = MakeButton(this, "BitBtn3", "&Ver Erros", {228, 350, 95, 23}, buttonFont);
    BitBtn2 = MakeButton(this, "BitBtn2", "&Salvar", {327, 350, 48, 23}, buttonFont);
    BitBtn1 = MakeButton(this, "BitBtn1", "&Imprimir", {378, 350, 61, 23}, buttonFont);
    btnFechar = MakeButton(this, "btnFechar", "&Minimizar", {441, 350, 64, 23}, buttonFont);
    btnSair = MakeButton(this, "btnSair", "&Fechar e Sair", {507, 350, 89, 23}, buttonFont);
    connect(BitBtn3, &QPushButton::clicked, this, &TFrmPrincipal::BitBtn3Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFrmPrincipal::BitBtn2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TFrmPrincipal::BitBtn1Click);
    connect(btnFechar, &QPushButton::clicked, this, &TFrmPrincipal::btnFecharClick);
    connect(btnSair, &QPushButton::clicked, this, &TFrmPrincipal::Sair1Click);

    StatusBar1 = new TStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    StatusBar1->addPanel({150, Qt::AlignHCenter, true}, QString::fromUtf8(kVersionText));
    StatusBar1->addPanel({400, Qt::AlignLeft, true}, QString());
    StatusBar1->addPanel({500, Qt::AlignHCenter, false}, QStringLiteral("NORVA"));

    Memo_Resposta = MakeHiddenHolder(this, "Memo_Resposta", {379, 744, 604, 89});
    Memo_2 = MakeHiddenHolder(this, "Memo_2", {373, 637, 605, 104});

    setTabOrder(BitBtn3, BitBtn2);
    setTabOrder(BitBtn2, BitBtn1);
    setTabOrder(BitBtn1, btnFechar);
    setTabOrder(btnFechar, btnSair);
    setTabOrder(btnSair, memoDetalhes);
}

void TFrmPrincipal::BuildErrorPanel()
{
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(81, 115, 453, 218);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    const QPoint client(kErrorPanelEdge, kErrorPanelEdge);

    Label4 = new QLabel(QStringLiteral("Fichas que chegaram com erro"), Panel1);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(QRect(client, QSize(449, 14)));
    Label4->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label4->setAutoFillBackground(true);
    SetColour(Label4, QPalette::Window, kSilver);

    ListErro = new QListWidget(Panel1);
    ListErro->setObjectName(QStringLiteral("ListErro"));
    ListErro->setGeometry(QRect(client + QPoint(3, 16), QSize(445, 169)));
    ListErro->setFrameStyle(QFrame::Box | QFrame::Plain);
    ListErro->setLineWidth(1);

    BitBtn4 = MakeButton(Panel1, "BitBtn4", "OK", QRect(client + QPoint(192, 188), QSize(75, 25)),
                         PixelFont("MS Sans Serif", 11, true));
    connect(BitBtn4, &QPushButton::clicked, this, &TFrmPrincipal::BitBtn4Click);

    Panel1->hide();
    Panel1->raise();
}

void TFrmPrincipal::BuildTray(std::unique_ptr<TrayShell> shell)
{
    imagensLista = icons::MenuImages();

    miniMenu = new QMenu(this);
    miniMenu->setObjectName(QStringLiteral("miniMenu"));
    Iniciar1 = miniMenu->addAction(QIcon(imagensLista[0]), QStringLiteral("&Detalhes"));
    Iniciar1->setObjectName(QStringLiteral("Iniciar1"));
    N1 = miniMenu->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Sair1 = miniMenu->addAction(QIcon(imagensLista[1]), QStringLiteral("&Sair"));
    Sair1->setObjectName(QStringLiteral("Sair1"));
    miniMenu->setDefaultAction(Iniciar1);
    connect(Iniciar1, &QAction::triggered, this, &TFrmPrincipal::TrayLeftBtnDblClick);
    connect(Sair1, &QAction::triggered, this, &TFrmPrincipal::Sair1Click);

    Tray = new TTrayIcon(this, std::move(shell));
    Tray->setObjectName(QStringLiteral("Tray"));
    Tray->shell().setAppearedSink([this] { TrayAppeared(); });
    Tray->setIcon(icons::Application());
    Tray->setEnabled(true);
    Tray->setHint(QStringLiteral("Vantrel"));
    Tray->setPopupMenu(miniMenu);
    Tray->setAutoShow(true);
    Tray->OnLeftBtnDblClick = [this](TTrayIcon*) { TrayLeftBtnDblClick(); };
}

void TFrmPrincipal::setLog(ActivityLog* log)
{
    log_ = log;
    if (log != nullptr) {
        QPointer<TFrmPrincipal> self(this);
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

void TFrmPrincipal::RefreshLog()
{
    static const std::string kNoLog;
    const std::string& bytes = log_ != nullptr ? log_->text() : kNoLog;
    if (bytes == shownBytes_) {
        return;
    }
    // Lines are only ever appended: add the new ones instead of laying the whole log out again.
    const bool appended = !shownBytes_.empty() && shownBytes_.back() == '\n' && bytes.size() > shownBytes_.size() &&
                          bytes.compare(0, shownBytes_.size(), shownBytes_) == 0;
    if (appended) {
        QTextCursor cursor(memoDetalhes->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(DisplayText(bytes.substr(shownBytes_.size())));
    } else {
        memoDetalhes->setPlainText(DisplayText(bytes));
    }
    shownBytes_ = bytes;
    memoDetalhes->moveCursor(QTextCursor::End);
    memoDetalhes->ensureCursorVisible();
    memoDetalhes->verticalScrollBar()->setValue(memoDetalhes->verticalScrollBar()->maximum());
}

QString TFrmPrincipal::shownLogText() const
{
    return memoDetalhes->toPlainText();
}

void TFrmPrincipal::setLocationText(const QString& text)
{
    StatusBar1->panel(1)->setText(text);
}

void TFrmPrincipal::setStatusLines(const QString& lastPoll, const QString& companyLine)
{
    setLastPollText(lastPoll);
    setCompanyLineText(companyLine);
}

void TFrmPrincipal::setLastPollText(const QString& text)
{
    LblRes->setText(text);
    LblRes->adjustSize();
}

void TFrmPrincipal::setCompanyLineText(const QString& text)
{
    LblRes2->setText(text);
    LblRes2->adjustSize();
}

void TFrmPrincipal::setBusy(bool busy)
{
    const QRect area = lblAviso->geometry();
    lblAviso->setVisible(busy);
    if (isVisible()) {
        repaint(area);
    }
}

void TFrmPrincipal::appendError(const QString& ficha)
{
    ListErro->addItem(ficha);
}

void TFrmPrincipal::setErrors(const QStringList& fichas)
{
    ListErro->clear();
    ListErro->addItems(fichas);
}

void TFrmPrincipal::ReplaceHolder(QPlainTextEdit*& holder, const char* name, const std::string& bytes)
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
    if (bytes.size() > kHolderShownBytes) {
        holder->setPlainText(DisplayText(bytes.substr(0, kHolderShownBytes)) +
                             QStringLiteral("... (%1 bytes)").arg(static_cast<qulonglong>(bytes.size())));
    } else {
        holder->setPlainText(DisplayText(bytes));
    }
}

void TFrmPrincipal::setPollAnswer(const std::string& bytes)
{
    ReplaceHolder(Memo_Resposta, "Memo_Resposta", bytes);
}

void TFrmPrincipal::setFichaAnswer(const std::string& bytes)
{
    ReplaceHolder(Memo_2, "Memo_2", bytes);
}

void TFrmPrincipal::ShowAtStartup()
{
    if (trayless_) {
        // Not moved until it is restored: moving a window that is shown minimised brings it back
        // to the normal state (the window manager would map it in front, with the keyboard).
        showMinimized();
    } else {
        hide();
    }
}

void TFrmPrincipal::TrayAppeared()
{
    if (!trayless_) {
        return;
    }
    trayless_ = false;
    // The minimised window stood in for the icon; with the icon there it goes back to the tray.
    if (isMinimized()) {
        hide();
    }
}

void TFrmPrincipal::enablePollTimer()
{
    if (!Timer1->isActive()) {
        Timer1->start();
    }
}

void TFrmPrincipal::TrayLeftBtnDblClick()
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

void TFrmPrincipal::btnFecharClick()
{
    close();
}

bool TFrmPrincipal::FormCloseQuery()
{
    if (exitFlag_) {
        return true;
    }
    HideOrMinimise();
    return false;
}

void TFrmPrincipal::HideOrMinimise()
{
    if (trayless_) {
        showMinimized();
    } else {
        hide();
    }
}

void TFrmPrincipal::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TFrmPrincipal::CommitDataRequest(QSessionManager& manager)
{
    // The query before logoff or shutdown. The agent cannot outlive the session, so it never holds
    // the logoff up (a refusal only shows the desktop's "blocking logout" and ends with the agent
    // killed, without committing): it commits and closes in order when the session manager then
    // ends the session (eventFilter), or on the SIGTERM that ends the session's processes.
    // Nothing to ask the operator, nothing to hide: the window stays as it is.
    (void)manager;
}

bool TFrmPrincipal::eventFilter(QObject* watched, QEvent* event)
{
    // A quit request that the exit command did not make comes from the session manager ending the
    // session. Without the exit flag the window would refuse to close and the quit would be
    // dropped, leaving the agent to be killed.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit && !exitFlag_) {
        Timer1->stop();
        exitFlag_ = true;
        emit sessionEnded();
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmPrincipal::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!isMinimized())
        CentreOnDesktop();
}

void TFrmPrincipal::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A window that started minimised is centred when it is first restored.
    if (event->type() == QEvent::WindowStateChange && isVisible() && !isMinimized())
        CentreOnDesktop();
}

void TFrmPrincipal::CentreOnDesktop()
{
    if (centred_)
        return;
    centred_ = true;
    if (const QScreen* where = screen()) {
        const QRect desktop = where->availableGeometry();
        move(desktop.center() - QPoint(width() / 2, height() / 2));
    }
}

void TFrmPrincipal::Sair1Click()
{
    if (MessageBox::Confirm(QString::fromUtf8(kExitQuestion), isVisible() ? this : nullptr) !=
        MessageBox::Answer::Yes) {
        return;
    }
    Timer1->stop();
    exitFlag_ = true;
    emit exitConfirmed();
    QCoreApplication::quit();
}

bool TFrmPrincipal::WriteLogTo(const std::filesystem::path& file, mode_t mode)
{
    try {
        WriteFileAtomically(file, log_ != nullptr ? log_->text() : std::string(), mode);
        return true;
    } catch (const std::exception& error) {
        MessageBox::ErrorReport(MessageText(error.what()), isVisible() ? this : nullptr);
        return false;
    }
}

void TFrmPrincipal::BitBtn2Click()
{
    FileDialogs::SaveOptions options;
    options.title = QString::fromUtf8(kSaveTitle);
    options.folder = saveFolder_;
    options.filters = QStringList{QStringLiteral("TXT (*.TXT)"), QStringLiteral("DOC (*.DOC)")};
    options.defaultSuffix = QStringLiteral("TXT");
    options.confirmOverwrite = false;
    const QString name = FileDialogs::getSaveFileName(this, options);
    if (name.isEmpty()) {
        return;
    }
    // The chosen type does not change the content: a .DOC file holds the same plain text.
    WriteLogTo(std::filesystem::path(QFile::encodeName(name).toStdString()));
}

void TFrmPrincipal::BitBtn1Click()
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

void TFrmPrincipal::BitBtn3Click()
{
    Panel1->show();
    Panel1->raise();
}

void TFrmPrincipal::BitBtn4Click()
{
    Panel1->hide();
}

} // namespace vantrel
