#include "AudioUnitHost/VST3RunLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Linux;

namespace PN {

namespace {

// What a GLib source carries: its own reference to the handler, dropped by
// GLib's destroy notification once the source is removed and no call of it
// is running (a handler may unregister itself from inside its callback).
struct FDCall {
    IEventHandler* handler;
    int fd;
};

struct TimerCall {
    ITimerHandler* handler;
};

gboolean OnFD(gint, GIOCondition, gpointer data)
{
    auto* call = static_cast<FDCall*>(data);
    call->handler->onFDIsSet(call->fd);
    return G_SOURCE_CONTINUE;
}

void DropFDCall(gpointer data)
{
    auto* call = static_cast<FDCall*>(data);
    call->handler->release();
    delete call;
}

gboolean OnTimer(gpointer data)
{
    static_cast<TimerCall*>(data)->handler->onTimer();
    return G_SOURCE_CONTINUE;
}

void DropTimerCall(gpointer data)
{
    auto* call = static_cast<TimerCall*>(data);
    call->handler->release();
    delete call;
}

} // namespace

tresult VST3RunLoop::RegisterEventHandler(IEventHandler* handler, FileDescriptor fd)
{
    if (!handler || fd < 0)
        return kInvalidArgument;
    handler->addRef();
    const guint id = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd,
                                        static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &OnFD,
                                        new FDCall{handler, fd}, &DropFDCall);
    sources_.push_back({id, handler});
    return kResultOk;
}

tresult VST3RunLoop::RegisterTimer(ITimerHandler* handler, TimerInterval milliseconds)
{
    if (!handler)
        return kInvalidArgument;
    handler->addRef();
    const guint interval = static_cast<guint>(std::clamp<TimerInterval>(milliseconds, 1, G_MAXUINT));
    const guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &OnTimer, new TimerCall{handler},
                                        &DropTimerCall);
    sources_.push_back({id, handler});
    return kResultOk;
}

tresult VST3RunLoop::UnregisterEventHandler(IEventHandler* handler)
{
    return Remove(handler);
}

tresult VST3RunLoop::UnregisterTimer(ITimerHandler* handler)
{
    return Remove(handler);
}

tresult VST3RunLoop::Remove(FUnknown* handler)
{
    bool found = false;
    // Taken out of the list first: a destroy notification may release the
    // last reference and the plug-in may call in again from its destructor.
    std::vector<unsigned int> ids;
    std::erase_if(sources_, [&](const Source& source) {
        if (source.handler != handler)
            return false;
        ids.push_back(source.id);
        found = true;
        return true;
    });
    for (const unsigned int id : ids)
        g_source_remove(id);
    return found ? kResultOk : kInvalidArgument;
}

void VST3RunLoop::RemoveAll()
{
    std::vector<Source> sources;
    sources.swap(sources_);
    for (const Source& source : sources)
        g_source_remove(source.id);
}

} // namespace PN
