/*
 * Opens a Firebird attachment and one transaction in the constructor, runs statements in it, and
 * finishes it by end() or, failing that, by a rollback in the destructor. Locks taken by execute()
 * last until then, which lets a test make another connection meet them. No new transaction is
 * started after end(), so execute() must come before it. Failed calls throw through status_,
 * except in the destructor.
 */
#pragma once

// The desk system's side of the shared database in the server tests: a connection of its own that
// holds rows locked in an open transaction.

#include "db/Database.h"

#include <firebird/Interface.h>
#include <string>

namespace vantrel::test
{

// The desk system's own connection, straight over the Firebird API: one wait transaction, left open
// until commit() or rollback().
class DeskSession
{
public:
    explicit DeskSession(const db::ConnectionSettings& settings)
    {
        Firebird::IUtil* util = master_->getUtilInterface();
        Firebird::IXpbBuilder* dpb = util->getXpbBuilder(&status_, Firebird::IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&status_, isc_dpb_user_name, settings.user.c_str());
        dpb->insertString(&status_, isc_dpb_password, settings.password.c_str());
        Firebird::IProvider* provider = master_->getDispatcher();
        attachment_ = provider->attachDatabase(&status_, settings.databaseName.c_str(), dpb->getBufferLength(&status_),
                                               dpb->getBuffer(&status_));
        provider->release();
        dpb->dispose();
        Firebird::IXpbBuilder* tpb = util->getXpbBuilder(&status_, Firebird::IXpbBuilder::TPB, nullptr, 0);
        // Read committed with record versions reads the latest committed version of a row even
        // while another transaction has an uncommitted change to it. With wait, a conflicting
        // update blocks until the other side finishes instead of failing at once.
        tpb->insertTag(&status_, isc_tpb_read_committed);
        tpb->insertTag(&status_, isc_tpb_rec_version);
        tpb->insertTag(&status_, isc_tpb_wait);
        tpb->insertTag(&status_, isc_tpb_write);
        transaction_ =
            attachment_->startTransaction(&status_, tpb->getBufferLength(&status_), tpb->getBuffer(&status_));
        tpb->dispose();
    }
    ~DeskSession()
    {
        // This wrapper records errors without throwing, so a lost connection cannot raise an
        // exception from the destructor. It uses raw_, which is therefore disposed last.
        Firebird::CheckStatusWrapper quiet(raw_);
        if (transaction_)
            transaction_->rollback(&quiet);
        if (attachment_)
            attachment_->detach(&quiet);
        raw_->dispose();
    }
    DeskSession(const DeskSession&) = delete;
    DeskSession& operator=(const DeskSession&) = delete;

    void execute(const std::string& sql)
    {
        // The four null arguments mean no input parameters and no output row.
        attachment_->execute(&status_, transaction_, 0, sql.c_str(), kDialect, nullptr, nullptr, nullptr, nullptr);
    }
    void end(bool commit)
    {
        if (commit)
            transaction_->commit(&status_);
        else
            transaction_->rollback(&status_);
        // A successful commit or rollback releases the interface, so the pointer must not be used
        // again. If the call throws, the pointer stays set and the destructor tries a rollback.
        transaction_ = nullptr;
    }

private:
    static constexpr unsigned kDialect = 3;
    // These three depend on declaration order: master_ supplies raw_, and status_ wraps raw_.
    Firebird::IMaster* master_ = Firebird::fb_get_master_interface();
    Firebird::IStatus* raw_ = master_->getStatus();
    Firebird::ThrowStatusWrapper status_{raw_};
    Firebird::IAttachment* attachment_ = nullptr;
    Firebird::ITransaction* transaction_ = nullptr;
};

} // namespace vantrel::test
