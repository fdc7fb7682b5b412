/*
 * Declares the interfaces that join a plug-in's parameters and its window to the host. Calls run
 * both ways: the host drives `IEditController` and the `IPlugView` it creates, while the plug-in
 * reports edits to `IComponentHandler` and asks `IPlugFrame` for a new size. On Linux the view has
 * no event loop of its own to rely on, so it registers handlers with `IRunLoop` and is called back
 * through them.
 */
#pragma once
// The edit controller of a VST3 plug-in and its view, with what the host gives
// them: the component handler, the view's frame and, on Linux, the run loop
// through which a view asks for file-descriptor and timer callbacks.

#include "Platform/VST3/VST3Component.h"

namespace Steinberg {

// Right and bottom lie just past the area: left 10 and right 110 give a width of 100. Nothing
// orders the edges, so swapped ones give a negative size.
struct ViewRect {
    int32 left = 0;
    int32 top = 0;
    int32 right = 0;
    int32 bottom = 0;
    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};

// The platform type a Linux view is attached to: an X11 window id.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// The view and its frame name each other in their methods, so one of them has to be declared
// ahead.
class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // For the X11 type, `parent` carries the window id itself as a pointer-sized value, not the
    // address of one.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

// Offered by views that draw at a scale the host gives (the display's
// integer scale on Linux).
class IPlugViewContentScaleSupport : public FUnknown {
public:
    virtual tresult setContentScaleFactor(float factor) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

namespace Linux {

using FileDescriptor = int;
using TimerInterval = uint64;

class IEventHandler : public FUnknown {
public:
    // The descriptor is passed along, so one handler can tell several descriptors apart.
    virtual void onFDIsSet(FileDescriptor fd) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    // Takes no descriptor: the handler pointer alone identifies what to remove, so it must be the
    // same pointer that was registered.
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

} // namespace Linux

namespace Vst {

// The three titles end at byte 772 and `stepCount` fills up to 776, a multiple of eight, so the
// double needs no padding. The whole is 792 bytes.
struct ParameterInfo {
    // Flags combine as bits: an automatable list is 1 | 8 = 9. Test them with a mask, not by
    // equality.
    enum ParameterFlags { kNoFlags = 0, kCanAutomate = 1 << 0, kIsReadOnly = 1 << 1, kIsWrapAround = 1 << 2,
                          kIsList = 1 << 3, kIsHidden = 1 << 4, kIsProgramChange = 1 << 15, kIsBypass = 1 << 16 };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    int32 unitId;
    int32 flags;
};

class IComponentHandler : public FUnknown {
public:
    // A gesture on one parameter is a `beginEdit`, its `performEdit` calls and an `endEdit`, so
    // the host can treat them as a single change.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IEditController : public IPluginBase {
public:
    // Takes the stream the processing component wrote with its own `getState`, so the controller
    // can match it; the next two methods carry the controller's separate state.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // The callee sees a bare pointer without a length, so the caller's buffer must hold the full
    // 128 units.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // The returned view already carries a reference for the caller. Take it with `IPtr::Adopt`;
    // the sharing constructor would add a second one and leak the view.
    virtual IPlugView* createView(FIDString name) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

} // namespace Vst
} // namespace Steinberg
