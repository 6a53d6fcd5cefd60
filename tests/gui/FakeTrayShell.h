#pragma once

// A notification area that records what it is asked to do, and delivers mouse messages on demand.

#include "gui/TrayShell.h"

#include <QMenu>
#include <vector>

namespace vantrel::test
{

class FakeTrayShell : public TrayShell
{
public:
    struct Call
    {
        NotifyCommand command;
        NotifyIconData data;
    };
    struct Popup
    {
        QMenu* menu;
        QPoint pos;
        QAction* defaultAction;
    };

    bool notify(NotifyCommand command, const NotifyIconData& data) override
    {
        calls.push_back({command, data});
        if (outliving)
            outliving->push_back({command, data});
        return true;
    }
    QPoint cursorPos() const override { return cursor; }
    void popupMenu(QMenu* menu, const QPoint& pos) override { popups.push_back({menu, pos, menu->defaultAction()}); }

    // The shell reports mouse activity on the icon.
    void mouse(long lParam) const { deliver(kTrayCallbackMessage, lParam); }
    // A notification area appears after the icon was refused.
    void appear() const { announceAppeared(); }

    std::vector<Call> calls;
    // Also records here, for a test that destroys the shell with its component and checks the last call.
    std::vector<Call>* outliving = nullptr;
    std::vector<Popup> popups;
    QPoint cursor{700, 580};
};

} // namespace vantrel::test
