#include "Utils/ApplicationActive.h"

#include <mutex>

namespace PN {

namespace {

std::mutex gBindMutex;
boost::function<void()> gBind; // guarded by gBindMutex
bool gUsed = false;            // guarded by gBindMutex
bool gBound = false;           // guarded by gBindMutex

// Binds when both the source and a use exist. The binding itself runs unlocked:
// it may touch the signal again.
void BindIfDue()
{
    boost::function<void()> bind;
    {
        std::lock_guard<std::mutex> lock(gBindMutex);
        if (gBound || !gUsed || !gBind)
            return;
        gBound = true;
        bind.swap(gBind);
    }
    bind();
}

} // namespace

boost::signals2::signal<void(bool active)>& ApplicationActiveSignal()
{
    static boost::signals2::signal<void(bool active)> signal;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(gBindMutex);
        first = !gUsed;
        gUsed = true;
    }
    if (first)
        BindIfDue();
    return signal;
}

void SetApplicationActiveSource(boost::function<void()> bind)
{
    {
        std::lock_guard<std::mutex> lock(gBindMutex);
        if (gBound)
            return;
        gBind = std::move(bind);
    }
    BindIfDue();
}

} // namespace PN
