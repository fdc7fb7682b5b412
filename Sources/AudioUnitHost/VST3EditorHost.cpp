/*
 * Implements the two objects a VST3 plug-in calls back into: a frame for its editor view and a
 * handler for parameter edits. The frame passes resize requests to the editor window and event and
 * timer registrations to a run loop; the handler passes edits to the plug-in object. Both count
 * references and delete themselves at zero, so a plug-in may keep them longer than the host's
 * objects, and each has a way to notice that its target is gone.
 */
#include "AudioUnitHost/VST3EditorHost.h"

#include "AudioUnitHost/VST3Plugin.h"
#include "AudioUnitHost/VST3PluginUI.h"

using namespace Steinberg;

namespace PN {

tresult PlugFrame::queryInterface(const TUID iid, void** obj)
{
    // FUnknown is answered through the IPlugFrame base, so asking for it always gives the same
    // pointer, as COM-style identity requires.
    if (FUnknown::iid.Matches(iid) || IPlugFrame::iid.Matches(iid)) {
        addRef();
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    if (Linux::IRunLoop::iid.Matches(iid)) {
        addRef();
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PlugFrame::addRef()
{
    return static_cast<uint32>(++refCount_);
}

uint32 PlugFrame::release()
{
    // The count is kept in a local because the object, and refCount_ with it, may be gone after
    // the delete.
    const int32 left = --refCount_;
    if (left == 0)
        delete this;
    return static_cast<uint32>(left);
}

tresult PlugFrame::resizeView(IPlugView*, ViewRect*)
{
    // The view's own getSize decides, not the size asked for.
    if (ui_)
        ui_->ResizeToView();
    return kResultOk;
}

tresult PlugFrame::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    return runLoop_.RegisterEventHandler(handler, fd);
}

tresult PlugFrame::unregisterEventHandler(Linux::IEventHandler* handler)
{
    return runLoop_.UnregisterEventHandler(handler);
}

tresult PlugFrame::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    return runLoop_.RegisterTimer(handler, milliseconds);
}

tresult PlugFrame::unregisterTimer(Linux::ITimerHandler* handler)
{
    return runLoop_.UnregisterTimer(handler);
}

// Cuts the frame off from its window while the plug-in may still hold references. Later resize
// requests then do nothing, and the handlers registered so far are removed.
void PlugFrame::Detach()
{
    ui_ = nullptr;
    runLoop_.RemoveAll();
}

// Shares the plug-in's alive flag, which can still be read when plugin_ no longer points to a live
// object.
ComponentHandler::ComponentHandler(VST3Plugin* plugin) : plugin_(plugin), alive_(plugin->AliveFlag()) {}

tresult ComponentHandler::queryInterface(const TUID iid, void** obj)
{
    return QueryOwnInterface<Vst::IComponentHandler>(this, iid, obj);
}

uint32 ComponentHandler::addRef()
{
    return static_cast<uint32>(++refCount_);
}

uint32 ComponentHandler::release()
{
    const int32 left = --refCount_;
    if (left == 0)
        delete this;
    return static_cast<uint32>(left);
}

tresult ComponentHandler::performEdit(Vst::ParamID id, Vst::ParamValue valueNormalized)
{
    // The flag must be tested before plugin_ is touched; a late edit is dropped and still answered
    // with kResultOk.
    if (*alive_)
        plugin_->SetParameterValue(id, valueNormalized);
    return kResultOk;
}

tresult ComponentHandler::endEdit(Vst::ParamID)
{
    if (*alive_)
        plugin_->ScheduleParameterSync();
    return kResultOk;
}

} // namespace PN
