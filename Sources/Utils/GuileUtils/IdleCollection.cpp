#include "Utils/GuileUtils/IdleCollection.h"

#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Logging.h"

#include <libguile.h>

#include <vector>

namespace PN {
namespace {

// Main thread only, like everything here.
std::vector<boost::function<bool()>>& Holds()
{
    static auto* holds = new std::vector<boost::function<bool()>>;
    return *holds;
}
bool gOwed = false;

bool Collect()
{
    for (const auto& hold : Holds())
        if (hold())
            return false;
    gOwed = false;
    WithGuile([] {
        scm_gc();
        // Here and now: the finaliser thread would otherwise delete what the
        // collection freed while the user's next edit runs, beside it.
        scm_run_finalizers();
    });
    PN_LOG_VERBOSE << "Collected the interpreter's garbage after heavy work";
    return true;
}

} // namespace

void AddCollectionHold(boost::function<bool()> hold)
{
    Holds().push_back(std::move(hold));
}

void OweCollection()
{
    gOwed = true;
    // A pass of its own: where the work ends, its owner may be in the middle
    // of something the deletions after a collection could reach into. Posted
    // whatever is queued: what is posted for the work's end (a script's
    // first edit) comes behind it, and would otherwise pay the collection
    // itself, the heap being at its limit after the work.
    RetryOwedCollection();
}

void RetryOwedCollection()
{
    if (gOwed)
        MainThreadCaller().Call([] { CollectOwedGarbage(); });
}

bool CollectOwedGarbage()
{
    return gOwed && Collect();
}

} // namespace PN
