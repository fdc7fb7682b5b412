// A VST3 module with editors, written against our own declarations, whose
// view and controller the tests script through exported hooks: the size the
// view reports, whether it can be resized and its limits, a resize request
// from the view, parameter edits and a restart request from the controller.
// Its view is a window of its own on the host's window; it asks the host's
// run loop for a timer and for its display connection's descriptor.
//
// Two classes: an effect that is its own controller, and one whose
// controller is a class of its own, connected to it.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "Platform/VST3/VST3Editor.h"
#include "Platform/VST3/VST3Factory.h"
#include "Platform/VST3/VST3Host.h"
#include "Platform/VST3/VST3Processor.h"
#include "plugins/common/X11EditorWindow.h"
#include "plugins/tiny/FactoryBase.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using PNTestPlugin::CopyText;

namespace {

const InterfaceId kSingleId = InterfaceId::FromWords(0x504E5445, 0x00000001, 0x0A0B0C0D, 0x0E0F1011);
const InterfaceId kSplitId = InterfaceId::FromWords(0x504E5445, 0x00000002, 0x0A0B0C0D, 0x0E0F1011);
// Absent from kClasses, so the factory does not list it. A host learns it from
// getControllerClassId and hands it to createInstance.
const InterfaceId kSplitControllerId = InterfaceId::FromWords(0x504E5445, 0x00000003, 0x0A0B0C0D, 0x0E0F1011);
// Deliberately distinct from the parameter's index, which is 0: process ignores a change that is
// addressed by index.
constexpr ParamID kGainId = 7;

// What the tests script, and what the module saw; main thread, except the
// last parameter value, which the rendering thread writes.
struct Script {
    // PNTinyEditorScript fills this struct by position, so the order of the fields must match the
    // order of the values there.
    int width = 400, height = 300;
    bool resizable = false;
    bool getSizeFails = false;
    bool noView = false;
    int minWidth = 0, minHeight = 0;
    int maxWidth = 0, maxHeight = 0; // 0: no limit
};
Script gScript;
// Keyed by the text given to Count. PNTinyEditorReset empties it.
std::map<std::string, int> gCounts;
std::string gPlatformType;
unsigned long gParent = 0;
float gScale = 0;
int gOnSizeWidth = -1, gOnSizeHeight = -1;
// Normalized values lie between 0 and 1, so -1 means that no value has arrived since the last
// reset.
std::atomic<double> gLastParameter{-1.0};

class EditorView;
// The view made last, for PNTinyEditorRequestResize. It is a plain pointer that holds no
// reference.
EditorView* gView = nullptr;
// Borrowed: the counted reference is the handler_ of the controller that was given it. The last
// call to setComponentHandler wins, whichever controller receives it.
IComponentHandler* gHandler = nullptr;

void Count(const char* what)
{
    // A name not seen before starts at 0 in the map, so its first call makes it 1.
    ++gCounts[what];
}

// queryInterface's answer: `found` with a reference for the caller, or none.
template <typename Self>
tresult Answer(Self* self, void* found, void** obj)
{
    *obj = found;
    if (!found)
        return kNoInterface;
    // The reference is added only when an interface was found; a refused query leaves the count as
    // it was.
    self->addRef();
    return kResultOk;
}

// Counted references for an object offering `Interfaces`; it deletes itself at 0.
template <typename... Interfaces>
class Counted : public Interfaces... {
public:
    uint32 addRef() override { return ++refs_; }
    uint32 release() override
    {
        // The result of the decrement is kept in a local because the object, and refs_ with it,
        // may be gone by the time the value is returned.
        const uint32 left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    // Virtual because release deletes through this base; the destructors of the derived classes
    // have to run, such as the one that clears gView.
    virtual ~Counted() = default;

private:
    // Starts at 1, the reference of whoever called new. createView passes it on to its caller,
    // while createInstance gives it up after its query.
    std::atomic<uint32> refs_{1};
};

// One object plays four roles: the view, its scale support, and the timer and descriptor handlers
// it registers with the host's run loop. The window and the registrations exist between attached
// and removed, while sizes and limits are read from gScript at each call.
class EditorView final
    : public Counted<IPlugView, IPlugViewContentScaleSupport, Linux::ITimerHandler, Linux::IEventHandler> {
public:
    EditorView() { gView = this; }
    ~EditorView() override
    {
        // A newer view may have taken gView over before this one dies; clearing it regardless
        // would lose the newer one.
        if (gView == this)
            gView = nullptr;
    }

    tresult queryInterface(const TUID iid, void** obj) override
    {
        // Each interface base sits at its own address within the object, so the pointer must be
        // cast to the matching base before it becomes a void pointer. FUnknown is answered with
        // the IPlugView base, which gives the object one identity.
        void* found = nullptr;
        if (FUnknown::iid.Matches(iid) || IPlugView::iid.Matches(iid))
            found = static_cast<IPlugView*>(this);
        else if (IPlugViewContentScaleSupport::iid.Matches(iid))
            found = static_cast<IPlugViewContentScaleSupport*>(this);
        else if (Linux::ITimerHandler::iid.Matches(iid))
            found = static_cast<Linux::ITimerHandler*>(this);
        else if (Linux::IEventHandler::iid.Matches(iid))
            found = static_cast<Linux::IEventHandler*>(this);
        return Answer(this, found, obj);
    }

    tresult isPlatformTypeSupported(FIDString type) override
    {
        return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
    }
    tresult attached(void* parent, FIDString type) override
    {
        // The call, type and parent are recorded before any check, so that tests also see
        // attachments the view refuses.
        Count("attached");
        gPlatformType = type ? type : "";
        gParent = reinterpret_cast<unsigned long>(parent);
        if (gPlatformType != kPlatformTypeX11EmbedWindowID)
            return kResultFalse;
        // The result of getSize is not looked at: when the script makes it fail, size stays as
        // ViewRect constructs it.
        ViewRect size;
        getSize(&size);
        if (!window_.Open(gParent, size.getWidth(), size.getHeight(), 0x30A050))
            return kResultFalse;
        // The run loop is asked of the frame, so setFrame has to come before attached. Without a
        // frame or a run loop the view still attaches, but gets no timer or descriptor calls. A
        // successful query leaves a reference in runLoop_, which removed gives back.
        if (frame_ && frame_->queryInterface(Linux::IRunLoop::iid.Data(), reinterpret_cast<void**>(&runLoop_)) ==
                          kResultOk) {
            // The interval is in milliseconds, so a running loop calls onTimer about a hundred
            // times a second.
            runLoop_->registerTimer(this, 10);
            // The descriptor exists only once the window is open, which is why Open comes first.
            runLoop_->registerEventHandler(this, window_.Fd());
        }
        return kResultOk;
    }
    tresult removed() override
    {
        Count("removed");
        // Both handlers are unregistered before the window closes, because closing ends the
        // connection whose descriptor the run loop watches. Clearing the pointer keeps a second
        // call from unregistering and releasing again.
        if (runLoop_) {
            runLoop_->unregisterTimer(this);
            runLoop_->unregisterEventHandler(this);
            runLoop_->release();
            runLoop_ = nullptr;
        }
        window_.Close();
        return kResultOk;
    }
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult onKeyUp(char16, int16, int16) override { return kResultFalse; }
    tresult getSize(ViewRect* size) override
    {
        if (gScript.getSizeFails)
            return kResultFalse;
        *size = ViewRect{0, 0, gScript.width, gScript.height};
        return kResultOk;
    }
    tresult onSize(ViewRect* size) override
    {
        Count("onSize");
        // Only the globals and the window take the new size. getSize goes on reporting the
        // script's: after onSize with 500 x 400, a view scripted as 400 x 300 still answers 400 x
        // 300.
        gOnSizeWidth = size->getWidth();
        gOnSizeHeight = size->getHeight();
        window_.Resize(gOnSizeWidth, gOnSizeHeight);
        return kResultOk;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame* frame) override
    {
        // Setting and clearing the frame are counted under separate names, so a test can tell
        // whether the host took its frame back.
        Count(frame ? "setFrame" : "setFrame null");
        frame_ = frame; // not counted: the frame outlives the view's attachment
        return kResultOk;
    }
    tresult canResize() override { return gScript.resizable ? kResultTrue : kResultFalse; }
    tresult checkSizeConstraint(ViewRect* rect) override
    {
        // The minimum is applied first and the maximum second, so the maximum wins if the two
        // conflict. With limits of 200 and 600, a width of 100 becomes 200 and one of 700 becomes
        // 600. The top-left corner stays where the caller put it.
        int width = std::max(rect->getWidth(), gScript.minWidth);
        int height = std::max(rect->getHeight(), gScript.minHeight);
        if (gScript.maxWidth > 0)
            width = std::min(width, gScript.maxWidth);
        if (gScript.maxHeight > 0)
            height = std::min(height, gScript.maxHeight);
        *rect = ViewRect{rect->left, rect->top, rect->left + width, rect->top + height};
        return kResultOk;
    }
    tresult setContentScaleFactor(float factor) override
    {
        gScale = factor;
        return kResultOk;
    }
    void onTimer() override { Count("timer"); }
    void onFDIsSet(Linux::FileDescriptor) override
    {
        Count("fd");
        // Reading what the server sent empties the connection; left unread, it would keep the
        // descriptor ready and the run loop calling.
        window_.HandleEvents();
    }

    IPlugFrame* Frame() const { return frame_; }

private:
    IPlugFrame* frame_ = nullptr;
    // Holds a counted reference while attached to a frame that offers a run loop, and is null
    // otherwise.
    Linux::IRunLoop* runLoop_ = nullptr;
    PNTestPlugin::X11EditorWindow window_;
};

// The controller's side, for both the effect that is its own controller and
// the separate controller class. initialize and terminate are the derived
// classes': the single-component effect has one pair for both roles.
class ControllerPart : public IEditController, public IConnectionPoint {
public:
    // The stream is not read; only the fact that the host passed the component's state on is kept.
    tresult setComponentState(IBStream*) override
    {
        Count("setComponentState");
        return kResultOk;
    }
    tresult setState(IBStream*) override { return kResultOk; }
    tresult getState(IBStream*) override { return kResultOk; }
    int32 getParameterCount() override { return 1; }
    tresult getParameterInfo(int32 index, ParameterInfo& info) override
    {
        if (index != 0)
            return kInvalidArgument;
        info = {};
        // The id, not the index, is what edits and parameter queues carry from here on.
        info.id = kGainId;
        // 128 is the length of a String128 in characters. CopyText counts characters for 16-bit
        // text, so a sizeof here would be twice too large.
        CopyText(info.title, 128, "Gain");
        info.defaultNormalizedValue = 0.5;
        info.flags = ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID, ParamValue, String128) override { return kNotImplemented; }
    tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
    // The plain and normalized scales are the same, so both conversions return the value
    // unchanged.
    ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue getParamNormalized(ParamID) override { return value_; }
    tresult setParamNormalized(ParamID, ParamValue value) override
    {
        // The id is not checked, as there is one parameter. The value is kept for
        // getParamNormalized and does not reach process, which sees only the queues the host
        // sends.
        value_ = value;
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* handler) override
    {
        Count(handler ? "setComponentHandler" : "setComponentHandler null");
        // The new handler gains its reference before the old one loses its own. If the host passes
        // the same handler twice, releasing first could drop the last reference to an object about
        // to be stored.
        if (handler)
            handler->addRef();
        if (handler_)
            handler_->release();
        handler_ = handler;
        gHandler = handler;
        return kResultOk;
    }
    IPlugView* createView(FIDString name) override
    {
        // The null check must precede strcmp, which cannot take a null pointer. Names other than
        // "editor" get no view.
        if (gScript.noView || !name || std::strcmp(name, "editor") != 0)
            return nullptr;
        // The view starts with one reference, which passes to the caller; the controller keeps
        // none.
        return new EditorView;
    }
    tresult connect(IConnectionPoint*) override
    {
        Count("connect");
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) override
    {
        Count("disconnect");
        return kResultOk;
    }
    tresult notify(IMessage*) override { return kResultOk; }

protected:
    // Protected and not declared virtual here: the object is destroyed through Counted. A handler
    // the host did not clear gives up its reference at this point.
    ~ControllerPart()
    {
        if (handler_)
            handler_->release();
    }

private:
    IComponentHandler* handler_ = nullptr;
    // Matches the default that getParameterInfo reports, so a fresh controller agrees with its own
    // description.
    ParamValue value_ = 0.5;
};

// The controller of the split pair. It adds only identity and lifetime calls to ControllerPart,
// and counts the latter under names of their own, so that tests can tell them from the effect's.
class SplitController final : public Counted<ControllerPart> {
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        void* found = nullptr;
        // IPluginBase is reached through IEditController here, so all three ids yield the same
        // pointer.
        if (FUnknown::iid.Matches(iid) || IPluginBase::iid.Matches(iid) || IEditController::iid.Matches(iid))
            found = static_cast<IEditController*>(this);
        else if (IConnectionPoint::iid.Matches(iid))
            found = static_cast<IConnectionPoint*>(this);
        return Answer(this, found, obj);
    }
    tresult initialize(FUnknown*) override
    {
        Count("controller initialize");
        return kResultOk;
    }
    tresult terminate() override
    {
        Count("controller terminate");
        return kResultOk;
    }

};

// A stereo effect that copies its input and keeps the last parameter value it
// was handed; with `single` it is its own controller.
class EditorEffect final : public Counted<IComponent, IAudioProcessor, ControllerPart> {
public:
    // The flag decides two answers that must agree: whether IEditController is offered, and
    // whether getControllerClassId names another class.
    explicit EditorEffect(bool single) : single_(single) {}

    tresult queryInterface(const TUID iid, void** obj) override
    {
        // The split effect inherits the controller's methods too, but does not admit to
        // IEditController. A host that asks for it is refused and has to create the class named by
        // getControllerClassId. IConnectionPoint is offered in both forms.
        void* found = nullptr;
        if (FUnknown::iid.Matches(iid) || IPluginBase::iid.Matches(iid) || IComponent::iid.Matches(iid))
            found = static_cast<IComponent*>(this);
        else if (IAudioProcessor::iid.Matches(iid))
            found = static_cast<IAudioProcessor*>(this);
        else if (IConnectionPoint::iid.Matches(iid))
            found = static_cast<IConnectionPoint*>(this);
        else if (single_ && IEditController::iid.Matches(iid))
            found = static_cast<IEditController*>(this);
        return Answer(this, found, obj);
    }
    tresult initialize(FUnknown*) override
    {
        // This one body overrides initialize for the component and the controller role. If a host
        // initializes a single-component effect once for each role, the count shows 2.
        Count("effect initialize");
        return kResultOk;
    }
    tresult terminate() override
    {
        Count("effect terminate");
        return kResultOk;
    }

    tresult getControllerClassId(TUID classId) override
    {
        if (single_)
            return kNotImplemented;
        // An interface id is 16 bytes, the size of a TUID.
        std::memcpy(classId, kSplitControllerId.bytes, 16);
        return kResultOk;
    }
    tresult setIoMode(IoMode) override { return kNotImplemented; }
    // One audio bus in each direction, and none for events.
    int32 getBusCount(MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) override
    {
        if (type != kAudio || index != 0)
            return kInvalidArgument;
        info = {};
        info.mediaType = kAudio;
        info.direction = dir;
        info.channelCount = 2;
        info.busType = kMain;
        info.flags = BusInfo::kDefaultActive;
        CopyText(info.name, 128, "Main");
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult setActive(TBool) override { return kResultOk; }
    // IComponent's state and the controller's share these two bodies.
    tresult setState(IBStream*) override { return kResultOk; }
    tresult getState(IBStream*) override { return kResultOk; }

    tresult setBusArrangements(SpeakerArrangement* ins, int32 numIns, SpeakerArrangement* outs,
                               int32 numOuts) override
    {
        // The counts are tested first, so the arrays are read only when each holds an entry.
        // Anything but stereo to stereo is refused.
        return numIns == 1 && numOuts == 1 && ins[0] == SpeakerArr::kStereo && outs[0] == SpeakerArr::kStereo
                   ? kResultOk
                   : kResultFalse;
    }
    tresult getBusArrangement(BusDirection, int32 index, SpeakerArrangement& arrangement) override
    {
        if (index != 0)
            return kInvalidArgument;
        arrangement = SpeakerArr::kStereo;
        return kResultOk;
    }
    tresult canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultOk : kResultFalse; }
    uint32 getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup&) override { return kResultOk; }
    tresult setProcessing(TBool) override { return kResultOk; }
    tresult process(ProcessData& data) override
    {
        // Parameters are handled before the sample count is looked at, so a call with no samples
        // still delivers its changes.
        if (IParameterChanges* changes = data.inputParameterChanges) {
            for (int32 i = 0; i < changes->getParameterCount(); ++i) {
                IParamValueQueue* queue = changes->getParameterData(i);
                int32 offset = 0;
                ParamValue value = 0;
                // Only the first point of a queue is read and its offset is not used. Queues of
                // other parameters are skipped, and a later queue for the gain overrides an
                // earlier one.
                if (queue && queue->getParameterId() == kGainId && queue->getPoint(0, offset, value) == kResultOk)
                    gLastParameter = value;
            }
        }
        // A call without samples may come without buffers, so the bus arrays are not touched.
        if (data.numSamples == 0)
            return kResultOk;
        // Two channels are assumed on both sides, in line with the stereo buses reported and the
        // only arrangement accepted.
        for (int32 c = 0; c < 2; ++c)
            std::copy_n(data.inputs[0].channelBuffers32[c], data.numSamples, data.outputs[0].channelBuffers32[c]);
        return kResultOk;
    }
    uint32 getTailSamples() override { return 0; }

private:
    const bool single_;
};

struct ClassEntry {
    const InterfaceId* id;
    const char* name;
};
// The position here is the class index that getClassInfo and its variants take.
const ClassEntry kClasses[] = {{&kSingleId, "Tiny Editor"}, {&kSplitId, "Tiny Split Editor"}};

class EditorFactory final : public PNTestPlugin::FactoryBase {
public:
    int32 countClasses() override { return static_cast<int32>(std::size(kClasses)); }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        FUnknown* made = nullptr;
        // The effect inherits FUnknown along several paths, so the conversion has to go through
        // one named interface to be unambiguous.
        if (kSingleId.Matches(cid))
            made = static_cast<IComponent*>(new EditorEffect(true));
        else if (kSplitId.Matches(cid))
            made = static_cast<IComponent*>(new EditorEffect(false));
        else if (kSplitControllerId.Matches(cid))
            made = static_cast<IEditController*>(new SplitController);
        if (!made)
            return kInvalidArgument;
        // On success the caller's reference is added to the creator's, 1 to 2, and the release
        // below leaves 1. On a refused interface the count goes from 1 to 0 and the object deletes
        // itself.
        const tresult result = made->queryInterface(iid, obj);
        made->release();
        return result;
    }

private:
    PNTestPlugin::ClassFacts Facts(int32 index) override
    {
        // Describe has checked the index against countClasses, so it can be used directly.
        return {kClasses[index].id, kVstAudioEffectClass, kClasses[index].name, "Fx"};
    }
};

// Static, with addRef and release that do not count, so the host's release calls cannot destroy
// it.
EditorFactory gFactory;

} // namespace

#define PN_EXPORT extern "C" __attribute__((visibility("default")))

PN_EXPORT bool ModuleEntry(void*)
{
    return true;
}

PN_EXPORT bool ModuleExit()
{
    return true;
}

PN_EXPORT IPluginFactory* GetPluginFactory()
{
    return &gFactory;
}

// Test hooks (main thread).

// What the next views report: size, resizability, limits (0: none), a
// failing getSize, and whether createView makes one at all.
PN_EXPORT void PNTinyEditorScript(int width, int height, bool resizable, bool getSizeFails, bool noView,
                                  int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    // The whole script is replaced, including a size left behind by PNTinyEditorRequestResize.
    gScript = Script{width, height, resizable, getSizeFails, noView, minWidth, minHeight, maxWidth, maxHeight};
}

// How often a call was seen since the last reset: "effect initialize",
// "effect terminate", "controller initialize", "controller terminate",
// "connect", "disconnect", "setComponentHandler", "setComponentHandler null",
// "setFrame", "setFrame null", "attached", "removed", "onSize", "timer",
// "fd", "setComponentState".
PN_EXPORT int PNTinyEditorCount(const char* what)
{
    // A lookup rather than the index operator, so that asking for a name does not add it to the
    // map. A name not seen gives 0.
    const auto found = gCounts.find(what);
    return found == gCounts.end() ? 0 : found->second;
}

PN_EXPORT void PNTinyEditorReset()
{
    // Only what was observed is cleared. The script, the current view and the handler stay, so a
    // test can reset in the middle of a session and count from there.
    gCounts.clear();
    gParent = 0;
    gPlatformType.clear();
    gScale = 0;
    gOnSizeWidth = gOnSizeHeight = -1;
    gLastParameter = -1.0;
}

PN_EXPORT unsigned long PNTinyEditorParent()
{
    return gParent;
}

PN_EXPORT const char* PNTinyEditorPlatformType()
{
    // The pointer is into the global string, so it holds only until the next attached or reset
    // changes that string.
    return gPlatformType.c_str();
}

PN_EXPORT float PNTinyEditorScale()
{
    return gScale;
}

PN_EXPORT void PNTinyEditorLastOnSize(int* width, int* height)
{
    *width = gOnSizeWidth;
    *height = gOnSizeHeight;
}

// The open view asks its frame for `ask` while its getSize then reports
// `report`; -1 when no view has a frame.
PN_EXPORT int PNTinyEditorRequestResize(int askWidth, int askHeight, int reportWidth, int reportHeight)
{
    // The view must exist and have a frame, which means between the host's setFrame calls with a
    // frame and with null.
    if (!gView || !gView->Frame())
        return -1;
    // The reported size changes before the request, because the host may call getSize or onSize
    // from inside resizeView. Asking for 500 x 400 while reporting 450 x 350 shows which of the
    // two a host believes. The reported size stays in the script afterwards.
    gScript.width = reportWidth;
    gScript.height = reportHeight;
    ViewRect ask{0, 0, askWidth, askHeight};
    return gView->Frame()->resizeView(gView, &ask);
}

// An edit of the gain from the controller's side: begin, perform, end; the
// first result that is not kResultOk, else kResultOk; -1 without a handler.
PN_EXPORT int PNTinyEditorEdit(double value)
{
    if (!gHandler)
        return -1;
    // The braces make all three calls, in order, before the loop looks at a result. An edit that
    // fails at beginEdit or performEdit is therefore still closed by endEdit, and the earliest
    // failure is the one returned.
    for (const tresult result :
         {gHandler->beginEdit(kGainId), gHandler->performEdit(kGainId, value), gHandler->endEdit(kGainId)})
        if (result != kResultOk)
            return result;
    return kResultOk;
}

PN_EXPORT int PNTinyEditorRestart(int flags)
{
    // The flags reach the host unchanged, and its result comes back as it is.
    return gHandler ? gHandler->restartComponent(flags) : -1;
}

PN_EXPORT double PNTinyEditorLastParameter()
{
    return gLastParameter;
}
