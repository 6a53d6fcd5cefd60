/*
 * Checks the component TrayIcon on a fake shell that records its calls, and QtTrayShell, the shell
 * that works with a QSystemTrayIcon. The component tells its shell what to show through notify
 * with Add, Modify and Delete; mouse messages come back and become callbacks, a click on the first
 * menu item or a popup. The component owns its shell, so the raw pointers kept by the tests hold
 * only while it lives. Most QtTrayShell tests replace the checks for a tray and its kind by
 * functions, because the offscreen platform has no tray.
 */
#include "gui/TrayIcon.h"

#include "FakeTrayShell.h"
#include "GuiEnvironment.h"
#include "gui/Icons.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

namespace vantrel
{
namespace
{

using test::FakeTrayShell;

QIcon Picture(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// A component on a fake shell, with a menu of two items and a separator. Callbacks and the first
// item's click all write into one list, so a test can compare what happened and in which order.
struct TrayFixture
{
    TrayFixture()
    {
        auto owned = std::make_unique<FakeTrayShell>();
        // The pointer has to be taken before the move below, which leaves owned empty.
        shell = owned.get();
        tray = std::make_unique<TrayIcon>(nullptr, std::move(owned));
        tray->onHovered = [this](TrayIcon* sender) { record("move", sender); };
        tray->onClicked = [this](TrayIcon* sender) { record("left", sender); };
        tray->onDoubleClicked = [this](TrayIcon* sender) { record("double", sender); };
        tray->onRightClicked = [this](TrayIcon* sender) { record("right", sender); };
        first = menu.addAction(QStringLiteral("&Detalhes"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("&Sair"));
        QObject::connect(first, &QAction::triggered, [this] { events.push_back("first item"); });
    }
    // Besides noting the event, checks that the callback was given the component it came from.
    void record(const char* what, TrayIcon* sender)
    {
        events.push_back(what);
        EXPECT_EQ(sender, tray.get());
    }

    // Owned by tray: it must not be used after tray is reset.
    FakeTrayShell* shell = nullptr;
    std::unique_ptr<TrayIcon> tray;
    QMenu menu;
    QAction* first = nullptr;
    std::vector<std::string> events;
};

TEST(TrayIcon, MouseMessagesBecomeEventsMenuClicksAndPopups)
{
    struct Case
    {
        const char* name;
        // The Windows mouse message that the shell reports, from 512 for a move to 521 for a
        // middle double click.
        long lParam;
        bool withMenu;
        bool autoShow;
        std::vector<std::string> events;
        bool popup;
        // Whether the first item is marked as the menu's default; looked at only when a popup is
        // expected.
        bool defaultMarked;
    };
    // AutoShow decides about the first item, not about the popup. With it, 515 gives "double" and
    // then the item's click, and 516 marks the item as default; without it, 515 stops at "double",
    // while 516 still pops up the menu but marks nothing.
    const Case cases[] = {
        {"move", 512, true, true, {"move"}, false, false},
        {"left press", 513, true, true, {"left"}, false, false},
        {"left release ignored", 514, true, true, {}, false, false},
        {"double click runs the first item", 515, true, true, {"double", "first item"}, false, false},
        {"double click without AutoShow", 515, true, false, {"double"}, false, false},
        {"double click without menu", 515, false, true, {"double"}, false, false},
        {"right press pops up with default", 516, true, true, {"right"}, true, true},
        {"right press without AutoShow", 516, true, false, {"right"}, true, false},
        {"right press without menu", 516, false, true, {"right"}, false, false},
        {"right release ignored", 517, true, true, {}, false, false},
        {"right double click ignored", 518, true, true, {}, false, false},
        {"middle press ignored", 519, true, true, {}, false, false},
        {"middle double click ignored", 521, true, true, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps the events, popups and marked default of one case out
        // of the next.
        TrayFixture f;
        f.tray->setPopupMenu(c.withMenu ? &f.menu : nullptr);
        f.tray->setAutoShow(c.autoShow);
        f.shell->mouse(c.lParam);
        EXPECT_EQ(f.events, c.events);
        // ASSERT and not EXPECT, because popups[0] is read below.
        ASSERT_EQ(f.shell->popups.size(), c.popup ? 1u : 0u);
        if (c.popup) {
            EXPECT_EQ(f.shell->popups[0].menu, &f.menu);
            EXPECT_EQ(f.shell->popups[0].pos, f.shell->cursor);
            EXPECT_EQ(f.shell->popups[0].defaultAction, c.defaultMarked ? f.first : nullptr);
        }
    }
}

TEST(TrayIcon, OtherMessagesAreLeftToDefaultHandling)
{
    TrayFixture f;
    f.tray->setPopupMenu(&f.menu);
    // The first argument must be the callback number, 0x600 in the data sent to the shell. Here it
    // is one too high, then a mouse message in the wrong place; both return false and raise no
    // event, although 515 alone would mean a double click.
    EXPECT_FALSE(f.tray->HandleTrayMessage(0x601, 515));
    EXPECT_FALSE(f.tray->HandleTrayMessage(512, 515));
    EXPECT_TRUE(f.events.empty());
    EXPECT_TRUE(f.tray->HandleTrayMessage(kTrayCallbackMessage, 515));
    EXPECT_EQ(f.events, (std::vector<std::string>{"double", "first item"}));
}

TEST(TrayIcon, EmptyMenuIsNeitherClickedNorMarked)
{
    TrayFixture f;
    QMenu empty;
    f.tray->setPopupMenu(&empty);
    // With no first item to run, the double click raises only its own event. The right press still
    // pops up the empty menu, with no default action.
    f.shell->mouse(515);
    f.shell->mouse(516);
    EXPECT_EQ(f.events, (std::vector<std::string>{"double", "right"}));
    ASSERT_EQ(f.shell->popups.size(), 1u);
    EXPECT_EQ(f.shell->popups[0].defaultAction, nullptr);
}

TEST(TrayIcon, ShellCallsFollowTheShownState)
{
    TrayFixture f;
    // A reference to the fake's own list, so it grows with each step below. It ends with the shell
    // when tray is reset.
    auto& calls = f.shell->calls;
    // The window's design: icon, Enabled, Hint, ...
    f.tray->setIcon(Picture(Qt::blue));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, NotifyCommand::Delete) << "a change while disabled removes the icon";
    EXPECT_FALSE(f.tray->isShown());

    f.tray->setEnabled(true);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].command, NotifyCommand::Add);
    // Add sends all parts at once. The later Modify calls carry only the flag of the part that
    // changed, kNifTip or kNifIcon.
    EXPECT_EQ(calls[1].data.flags, kNifAll);
    EXPECT_EQ(calls[1].data.callbackMessage, 0x600u);
    EXPECT_FALSE(calls[1].data.icon.isNull());
    EXPECT_TRUE(calls[1].data.tip.isEmpty()) << "added at first without a tooltip";
    EXPECT_TRUE(f.tray->isShown());

    f.tray->setToolTip(QStringLiteral("Vantrel"));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].command, NotifyCommand::Modify);
    EXPECT_EQ(calls[2].data.flags, kNifTip);
    EXPECT_EQ(calls[2].data.tip, QStringLiteral("Vantrel"));

    f.tray->setToolTip(QStringLiteral("Vantrel"));
    // The component's own icon, handed back to it, counts as unchanged. Setting it anew with
    // another picture, as further down, does reach the shell.
    f.tray->setIcon(f.tray->icon());
    f.tray->setEnabled(true);
    f.tray->setPopupMenu(&f.menu);
    f.tray->setAutoShow(false);
    EXPECT_EQ(calls.size(), 3u) << "unchanged values and the component's own image make no call";

    f.tray->setIcon(Picture(Qt::red));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].command, NotifyCommand::Modify);
    EXPECT_EQ(calls[3].data.flags, kNifIcon);

    f.tray->setEnabled(false);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].command, NotifyCommand::Delete);
    EXPECT_FALSE(f.tray->isShown());

    f.tray->setEnabled(true);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[5].command, NotifyCommand::Add);
    // The hint outlives the removal: the first Add had an empty tip because none was set yet,
    // while this one carries it from the start.
    EXPECT_EQ(calls[5].data.tip, QStringLiteral("Vantrel"));

    // The shell goes with the component: what it was told on the way out is kept outside it.
    std::vector<FakeTrayShell::Call> last;
    f.shell->outliving = &last;
    // From here on f.shell and calls refer to a destroyed object; only last may be read.
    f.tray.reset();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].command, NotifyCommand::Delete) << "destroyed while shown";
}

TEST(TrayIcon, ChangesWhileNeverShownAskTheShellToRemove)
{
    auto owned = std::make_unique<FakeTrayShell>();
    FakeTrayShell* shell = owned.get();
    TrayIcon tray(nullptr, std::move(owned));
    // The id set here has to come back in the data of the removal below.
    tray.setId(7);
    // Enabled is false from creation: setting false is no change and makes no call ...
    tray.setEnabled(false);
    EXPECT_TRUE(shell->calls.empty());
    // ... but a hint set while never shown goes to the shell as a removal.
    tray.setToolTip(QStringLiteral("x"));
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].command, NotifyCommand::Delete);
    EXPECT_EQ(shell->calls[0].data.id, 7u);
    EXPECT_FALSE(tray.isShown());
}

TEST(TrayIcon, TooltipHoldsAtMost63Characters)
{
    TrayFixture f;
    // Of 70 characters the shell gets the first 63, while toolTip() still returns all 70: the cut
    // is made in the data for the shell, not in the stored value.
    f.tray->setToolTip(QString(70, QLatin1Char('x')));
    f.tray->setEnabled(true);
    EXPECT_EQ(f.shell->calls.back().data.tip, QString(63, QLatin1Char('x')));
    EXPECT_EQ(f.tray->toolTip().size(), 70);
}

TEST(TrayIcon, CreatedWithTheApplicationsIconAndAutoShow)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::green);
    // The window icon belongs to the whole application, so it is kept here and put back as soon as
    // the fixture exists. The component took its icon when it was created, so green is still found
    // after that.
    const QIcon before = QGuiApplication::windowIcon();
    QGuiApplication::setWindowIcon(QIcon(pixmap));
    TrayFixture f;
    QGuiApplication::setWindowIcon(before);
    // QIcon has no comparison operator, so one pixel of the solid picture is compared instead.
    EXPECT_EQ(f.tray->icon().pixmap(16, 16).toImage().pixelColor(4, 4), QColor(Qt::green));
    EXPECT_TRUE(f.tray->autoShow());
    EXPECT_FALSE(f.tray->isEnabled());
    // Taking over the application's icon at creation makes no call, unlike setIcon on a component
    // that is not shown, which sends a Delete.
    EXPECT_TRUE(f.shell->calls.empty());
}

} // namespace
} // namespace vantrel

namespace vantrel
{
namespace
{

TEST(QtTrayShellTest, ActivationsBecomeTheShellsMouseMessages)
{
    struct Case
    {
        QSystemTrayIcon::ActivationReason reason;
        TrayKind kind;
        // In the order in which the component is to get them; empty when the activation is
        // dropped.
        std::vector<long> messages;
    };
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, TrayKind::XEmbed, {kWmLButtonDown}},
        // A StatusNotifierItem host's one left click does what a double click does.
        {QSystemTrayIcon::Trigger, TrayKind::StatusNotifier, {kWmLButtonDown, kWmLButtonDblClk}},
        {QSystemTrayIcon::DoubleClick, TrayKind::XEmbed, {kWmLButtonDblClk}},
        {QSystemTrayIcon::DoubleClick, TrayKind::StatusNotifier, {kWmLButtonDblClk}},
        {QSystemTrayIcon::Context, TrayKind::XEmbed, {kWmRButtonDown}},
        {QSystemTrayIcon::Context, TrayKind::StatusNotifier, {kWmRButtonDown}},
        {QSystemTrayIcon::MiddleClick, TrayKind::XEmbed, {kWmMButtonDown}},
        {QSystemTrayIcon::MiddleClick, TrayKind::StatusNotifier, {kWmMButtonDown}},
        {QSystemTrayIcon::Unknown, TrayKind::XEmbed, {}},
        {QSystemTrayIcon::Unknown, TrayKind::StatusNotifier, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reason " << c.reason << ", kind " << static_cast<int>(c.kind));
        // The mapping is static and takes the kind as an argument, so it can be checked without a
        // shell, an icon or a tray.
        EXPECT_EQ(QtTrayShell::MessagesForActivation(c.reason, c.kind), c.messages);
    }
}

// The kind of tray decides who draws the menu: a StatusNotifierItem host is given it (Qt exports it
// over dbusmenu), an XEmbed tray is not (Qt would pop it up itself on a right press, besides the
// component). The menu may be set before or after the icon is added.
TEST(QtTrayShellTest, OnlyAStatusNotifierHostIsGivenTheMenu)
{
    // Four runs: both kinds of tray, each with the menu set before and after the icon is added.
    for (const bool statusNotifier : {false, true}) {
        for (const bool menuFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << (statusNotifier ? "StatusNotifierItem" : "XEmbed")
                                            << (menuFirst ? ", menu first" : ", icon first"));
            QMenu menu;
            QtTrayShell shell;
            // A check that says yes lets the shell create its icon although the offscreen platform
            // has no tray.
            shell.setAvailabilityCheck([] { return true; }, 10);
            shell.setStatusNotifierCheck([&] { return statusNotifier; });
            NotifyIconData data;
            data.icon = icons::Application();
            if (menuFirst) {
                shell.setMenu(&menu);
            }
            EXPECT_TRUE(shell.notify(NotifyCommand::Add, data));
            if (!menuFirst) {
                // The icon exists by now, so the menu has to be passed on to it at once and not
                // only when an icon is created.
                shell.setMenu(&menu);
            }
            ASSERT_NE(shell.trayIcon(), nullptr);
            EXPECT_EQ(shell.kind(), statusNotifier ? TrayKind::StatusNotifier : TrayKind::XEmbed);
            EXPECT_EQ(shell.trayIcon()->contextMenu(), statusNotifier ? &menu : nullptr);
        }
    }
}

// Activations that Qt reports for the icon reach the component as the shell's mouse messages of
// the tray's kind.
TEST(QtTrayShellTest, ActivationsOfTheIconReachTheComponent)
{
    for (const bool statusNotifier : {false, true}) {
        SCOPED_TRACE(statusNotifier ? "StatusNotifierItem" : "XEmbed");
        auto owned = std::make_unique<QtTrayShell>();
        // Still valid after the move: the component then owns the shell and lives to the end of
        // the loop body.
        QtTrayShell* shell = owned.get();
        shell->setAvailabilityCheck([] { return true; }, 10);
        shell->setStatusNotifierCheck([&] { return statusNotifier; });
        TrayIcon tray(nullptr, std::move(owned));
        std::vector<std::string> events;
        tray.onClicked = [&](TrayIcon*) { events.push_back("left"); };
        tray.onDoubleClicked = [&](TrayIcon*) { events.push_back("double"); };
        tray.setEnabled(true);
        ASSERT_NE(shell->trayIcon(), nullptr);
        // Emitted by hand in place of a real click. The handlers run before emit returns, so
        // events can be compared right away.
        emit shell->trayIcon()->activated(QSystemTrayIcon::Trigger);
        const std::vector<std::string> expected =
            statusNotifier ? std::vector<std::string>{"left", "double"} : std::vector<std::string>{"left"};
        EXPECT_EQ(events, expected);
    }
}

TEST(QtTrayShellTest, WithoutNotificationAreaNothingHappens)
{
    // This shell keeps its own availability check, so the test rests on the platform really having
    // no tray.
    ASSERT_FALSE(QtTrayShell::Available()) << "offscreen has no tray";
    QtTrayShell shell;
    EXPECT_FALSE(shell.notify(NotifyCommand::Add, NotifyIconData{}));
    EXPECT_EQ(shell.trayIcon(), nullptr);
    TrayIcon tray; // the default shell
    tray.setEnabled(true);
    // isShown tells that the component has asked for its icon, not that one can be seen.
    EXPECT_TRUE(tray.isShown()) << "the shell's refusal is ignored";
}

// An autostarted agent often runs before the session's panel: the icon is kept and added when a
// tray appears, with the changes made meanwhile; one that was removed meanwhile stays away.
TEST(QtTrayShellTest, ATrayThatAppearsLaterGetsTheIcon)
{
    for (const bool removedMeanwhile : {false, true}) {
        SCOPED_TRACE(removedMeanwhile ? "removed meanwhile" : "kept");
        // The check below reads this variable each time it is called, so setting it to true later
        // plays the part of the panel's arrival.
        bool available = false;
        int appeared = 0;
        QtTrayShell shell;
        shell.setAvailabilityCheck([&] { return available; }, 10);
        shell.setAppearedSink([&] { ++appeared; });
        NotifyIconData data;
        data.icon = icons::Application();
        data.tip = QStringLiteral("Vantrel");
        // False says that nothing could be shown now; the shell still keeps the data for a later
        // tray.
        EXPECT_FALSE(shell.notify(NotifyCommand::Add, data));
        // With only kNifTip set, the Modify concerns the tip alone, and the icon kept from the Add
        // stays.
        data.flags = kNifTip;
        data.tip = QStringLiteral("Vantrel, changed");
        EXPECT_FALSE(shell.notify(NotifyCommand::Modify, data));
        if (removedMeanwhile) {
            EXPECT_FALSE(shell.notify(NotifyCommand::Delete, data));
        }
        // Gives the shell time to look for a tray; while the check says no, it must not create an
        // icon.
        test::Pump(50);
        EXPECT_EQ(shell.trayIcon(), nullptr);

        available = true;
        test::Pump(100);
        if (removedMeanwhile) {
            // The Delete also ends the waiting: no icon is created and the sink is not called when
            // the tray comes.
            EXPECT_EQ(shell.trayIcon(), nullptr);
            EXPECT_EQ(appeared, 0);
        } else {
            ASSERT_NE(shell.trayIcon(), nullptr);
            EXPECT_TRUE(shell.trayIcon()->isVisible());
            EXPECT_EQ(shell.trayIcon()->toolTip(), QStringLiteral("Vantrel, changed"));
            // Called once, although the event loop ran on for 100 ms: the first success ends the
            // waiting.
            EXPECT_EQ(appeared, 1);
        }
    }
}

} // namespace
} // namespace vantrel
