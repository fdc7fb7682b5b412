// The scripts' reach into the update checker. Everything is read back from
// the checker on each call: the program keeps no update state of its own.

#include "Platform/UpdateCheck/UpdateCheck.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Win/UpdateChecker.h"

#include <ctime>

namespace {

double time_since_update_check()
{
    const int64_t last = PN::UpdateCheck::LastCheckTime();
    if (last < 0)
        return -1;
    return double(int64_t(time(nullptr)) - last);
}

void check_for_update() { PN::UpdateCheck::CheckWithUI(); }

bool can_check_for_update() { return true; }

int update_check_interval()
{
    if (!PN::UpdateCheck::AutomaticChecks())
        return 0;
    const int64_t interval = PN::UpdateCheck::CheckInterval();
    return interval > INT32_MAX ? INT32_MAX : int(interval);
}

// Turning automatic checks off keeps the stored interval for when they come back.
void set_update_check_interval(int seconds)
{
    PN::UpdateCheck::SetAutomaticChecks(seconds > 0);
    if (seconds > 0)
        PN::UpdateCheck::SetCheckInterval(seconds);
}

std::string update_check_feed_url()
{
    PN_LOG_WARN << "placeholder " << "SCM update_check_feed_url()";
    return {};
}

void set_update_check_feed_url(const char*)
{
    PN_LOG_WARN << "placeholder " << "void set_update_check_feed_url(const char *)";
}

} // namespace

namespace PN {

void RegisterUpdateCheckSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("time-since-update-check", time_since_update_check),
        PN_SCHEME_PROCEDURE("check-for-update", check_for_update),
        PN_SCHEME_PROCEDURE("can-check-for-update", can_check_for_update),
        PN_SCHEME_PROCEDURE("update-check-interval", update_check_interval),
        PN_SCHEME_PROCEDURE("set-update-check-interval", set_update_check_interval),
        PN_SCHEME_PROCEDURE("update-check-feed-url", update_check_feed_url),
        PN_SCHEME_PROCEDURE("set-update-check-feed-url", set_update_check_feed_url),
    };
    static bool added = false;
    if (added)
        return;
    added = true;
    AddSchemeProcedures(procedures);
}

} // namespace PN
