#pragma once
// Test helper: file-system permission checks of the calling thread made as an ordinary user.
//
// A superuser opens any file whatever its mode, so a test of a refused permission could not see
// the refusal when run as root. For its lifetime this drops the thread's file-system user to
// "nobody" (setfsuid), which also drops the capabilities that bypass the checks; the rest of the
// process keeps its identity. Run as an ordinary user it changes nothing.
#include <sys/fsuid.h>
#include <unistd.h>

class AsOrdinaryUser {
public:
    static constexpr uid_t Nobody = 65534;
    AsOrdinaryUser()
    {
        if (geteuid() == 0) {
            previous_ = static_cast<uid_t>(setfsuid(Nobody));
            changed_ = true;
            // setfsuid(-1) changes nothing and tells the current one: without CAP_SETUID (a
            // restricted container) the switch silently did not happen.
            refused_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != Nobody;
        }
    }
    // False when the checks would still be a superuser's: a test of a refusal cannot run then.
    bool Effective() const { return !refused_; }
    ~AsOrdinaryUser()
    {
        if (changed_)
            setfsuid(previous_);
    }
    AsOrdinaryUser(const AsOrdinaryUser &) = delete;
    AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;

private:
    uid_t previous_ = 0;
    bool changed_ = false;
    bool refused_ = false;
};
