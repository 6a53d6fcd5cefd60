#pragma once

// The one place that includes the Firebird OO API: handles that release or dispose themselves, the
// status object with its throwing wrapper, and the translation of Firebird's errors into DbError.
// Private to src/db.

#include "db/Database.h"

#include <firebird/Interface.h>
#include <utility>

namespace vantrel::db::fb
{

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// Windows-1252, Firebird's character set id 53: the connection's character set, so bytes pass unchanged.
constexpr unsigned kCharsetWin1252 = 53;
constexpr const char* kCharsetWin1252Name = "WIN1252";

// A reference-counted interface (attachment, transaction, statement, result set, blob, metadata):
// release() when dropped. Calls that end the object on success (commit, detach, close, free) must be
// followed by forget(), since the interface is gone then.
template <typename T> class Ref
{
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }

    void reset(T* p = nullptr)
    {
        if (p_)
            p_->release();
        p_ = p;
    }
    void forget() { p_ = nullptr; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A disposable interface (status, parameter-block builder): dispose() when dropped.
template <typename T> class Owned
{
public:
    explicit Owned(T* p) : p_(p) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned()
    {
        if (p_)
            p_->dispose();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }

private:
    T* p_;
};

// One status object and the wrapper that turns every failing call into Firebird::FbException.
class Status
{
public:
    Status() : raw_(Master()->getStatus()), wrapper_(raw_.get()) {}
    Firebird::ThrowStatusWrapper* get() { return &wrapper_; }
    Firebird::IStatus* raw() { return raw_.get(); }

private:
    Owned<Firebird::IStatus> raw_;
    Firebird::ThrowStatusWrapper wrapper_;
};

// Firebird's own text (IUtil::formatStatus) and the first error code of the status vector.
DbError ToDbError(const Firebird::FbException& e);

// Runs f, turning a Firebird exception into DbError.
template <typename F> decltype(auto) Call(F&& f)
{
    try {
        return std::forward<F>(f)();
    } catch (const Firebird::FbException& e) {
        throw ToDbError(e);
    }
}

} // namespace vantrel::db::fb
