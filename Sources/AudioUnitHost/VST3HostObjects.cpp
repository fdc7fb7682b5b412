/*
 * Serves the calls plug-ins make back into the host: they ask for its name, for message and
 * attribute-list objects, and for the parameter values of a process call. The value list is filled
 * whole in its constructor and refuses additions from then on, so it can be read during rendering
 * without a lock. Reference counts on the list and its queues are kept but delete nothing. The
 * host name can change at run time, so it is read and written under its mutex.
 */
#include "AudioUnitHost/VST3HostObjects.h"

#include <algorithm>
#include <mutex>

#include "Platform/VST3/HostMessage.h"
#include "Utils/TextEncoding.h"

using namespace Steinberg;

namespace PN {

namespace {

std::mutex gHostNameMutex;
std::string gHostName = "Peltrane"; // guarded by gHostNameMutex

} // namespace

std::string VST3HostName()
{
    std::lock_guard<std::mutex> lock(gHostNameMutex);
    // The returned copy is made before the lock is released, so a concurrent SetVST3HostName can't
    // change it under the caller.
    return gHostName;
}

void SetVST3HostName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(gHostNameMutex);
    gHostName = name;
}

tresult VST3HostApplication::queryInterface(const TUID iid, void** obj)
{
    return QueryOwnInterface<Vst::IHostApplication>(this, iid, obj, kResultFalse);
}

tresult VST3HostApplication::getName(String128 name)
{
    std::u16string text;
    // The conversion may throw, and no exception may cross into the plug-in's code, so a failure
    // becomes a result code.
    try {
        text = UTF8ToWide(VST3HostName());
    } catch (const std::exception&) {
        return kInternalError;
    }
    // String128 holds 128 UTF-16 units, one of them for the terminator: a 200-unit name is cut to
    // 127 units and the zero goes to name[127].
    const size_t count = std::min<size_t>(text.size(), 127);
    std::copy_n(text.data(), count, name);
    name[count] = 0;
    return kResultOk;
}

tresult VST3HostApplication::createInstance(TUID cid, TUID iid, void** obj)
{
    if (Vst::IMessage::iid.Matches(cid) && Vst::IMessage::iid.Matches(iid)) {
        *obj = static_cast<Vst::IMessage*>(new Vst::HostMessage);
        return kResultOk;
    }
    if (Vst::IAttributeList::iid.Matches(cid) && Vst::IAttributeList::iid.Matches(iid)) {
        auto* list = new (std::nothrow) Vst::HostAttributeList;
        if (!list)
            return kOutOfMemory;
        *obj = static_cast<Vst::IAttributeList*>(list);
        return kResultOk;
    }
    *obj = nullptr;
    return kResultFalse;
}

VST3HostApplication* GetVST3HostApplication()
{
    static auto* application = new VST3HostApplication;
    return application;
}

tresult ParameterValueQueue::queryInterface(const TUID iid, void** obj)
{
    return QueryOwnInterface<Vst::IParamValueQueue>(this, iid, obj);
}

uint32 ParameterValueQueue::addRef()
{
    return ++refCount_;
}

uint32 ParameterValueQueue::release()
{
    return --refCount_;
}

tresult ParameterValueQueue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    // There is one point, so an index other than 0 fails and leaves both outputs untouched.
    if (index != 0)
        return kResultFalse;
    sampleOffset = 0;
    value = value_;
    return kResultOk;
}

tresult ParameterValueQueue::addPoint(int32, Vst::ParamValue, int32&)
{
    return kResultFalse;
}

InputParameterChanges::InputParameterChanges(const std::vector<std::pair<Vst::ParamID, double>>& values)
{
    // Queues keep the order of `values`, so index i here is the i-th pair given.
    queues_.reserve(values.size());
    for (const auto& [id, value] : values)
        queues_.emplace_back(id, value);
}

tresult InputParameterChanges::queryInterface(const TUID iid, void** obj)
{
    return QueryOwnInterface<Vst::IParameterChanges>(this, iid, obj);
}

uint32 InputParameterChanges::addRef()
{
    return ++refCount_;
}

uint32 InputParameterChanges::release()
{
    // The owning shared pointer destroys the list; a plug-in's release only ends its borrow.
    return --refCount_;
}

Vst::IParamValueQueue* InputParameterChanges::getParameterData(int32 index)
{
    if (index < 0 || index >= getParameterCount())
        return nullptr;
    // The vector doesn't grow after construction, so this pointer stays good as long as the list
    // lives.
    return &queues_[index];
}

Vst::IParamValueQueue* InputParameterChanges::addParameterData(const Vst::ParamID&, int32&)
{
    return nullptr;
}

std::string TResultText(tresult result)
{
    const char* name;
    switch (result) {
    // kResultOk and kResultTrue are the same value, so one case has to name both.
    case kResultOk: name = "kResultOk/kResultTrue"; break;
    case kResultFalse: name = "kResultFalse"; break;
    case kNotImplemented: name = "kNotImplemented"; break;
    case kNoInterface: name = "kNoInterface"; break;
    case kInternalError: name = "kInternalError"; break;
    case kNotInitialized: name = "kNotInitialized"; break;
    case kOutOfMemory: name = "kOutOfMemory"; break;
    case kInvalidArgument: name = "kInvalidArgument"; break;
    default: name = "unknown"; break;
    }
    return std::string(name) + " (" + std::to_string(result) + ")";
}

} // namespace PN
