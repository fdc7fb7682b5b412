#pragma once
// What the host gives an open VST3 editor: the view's frame, through which it
// asks to be resized and (on Linux) reaches the host's run loop, and the
// controller's component handler, through which parameter edits reach the
// instance. Main thread only; both are counted and delete themselves at 0.

#include <atomic>
#include <memory>

#include "AudioUnitHost/VST3RunLoop.h"
#include "Platform/VST3/VST3Editor.h"

namespace PN {

class VST3Plugin;
class VST3PluginUI;

class PlugFrame : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop {
public:
    explicit PlugFrame(VST3PluginUI* ui) : ui_(ui) {}
    virtual ~PlugFrame() = default;

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override;
    Steinberg::uint32 release() override;
    Steinberg::tresult resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // The editor is going: no more resizes, and every handler and timer the
    // view left registered is removed.
    void Detach();

    VST3RunLoop& RunLoop() { return runLoop_; }

private:
    std::atomic<Steinberg::int32> refCount_{1};
    VST3PluginUI* ui_;
    VST3RunLoop runLoop_;
};

class ComponentHandler : public Steinberg::Vst::IComponentHandler {
public:
    explicit ComponentHandler(VST3Plugin* plugin);
    virtual ~ComponentHandler() = default;

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override;
    Steinberg::uint32 release() override;
    Steinberg::tresult beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult restartComponent(Steinberg::int32) override { return Steinberg::kNotImplemented; }

private:
    std::atomic<Steinberg::int32> refCount_{1};
    VST3Plugin* plugin_;
    // False once the instance is being destroyed: an instance destroyed on
    // another thread leaves its editor open until the main thread closes it,
    // and edits made meanwhile go nowhere.
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace PN
