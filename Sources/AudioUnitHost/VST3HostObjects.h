#pragma once
// The small host-side objects given to VST3 plug-ins: the host application,
// the parameter changes of one process call, and result codes as text.

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "Platform/VST3/VST3Host.h"
#include "Platform/VST3/VST3Processor.h"

namespace PN {

// The name plug-ins are told the host has ("Peltrane" unless set).
std::string VST3HostName();
void SetVST3HostName(const std::string& name);

class VST3HostApplication : public Steinberg::Vst::IHostApplication {
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    // One instance for the whole process: counting is a no-op.
    Steinberg::uint32 addRef() override { return 1; }
    Steinberg::uint32 release() override { return 1; }
    Steinberg::tresult getName(Steinberg::String128 name) override;
    Steinberg::tresult createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
    virtual ~VST3HostApplication() = default;
};

// Made on first use and never destroyed.
VST3HostApplication* GetVST3HostApplication();

// One parameter's value for one process call: a single point at offset 0.
// It holds its own copy of the value, so a list handed to a plug-in never
// changes while the plug-in reads it.
class ParameterValueQueue : public Steinberg::Vst::IParamValueQueue {
public:
    ParameterValueQueue(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) : id_(id), value_(value) {}
    ParameterValueQueue(const ParameterValueQueue& other) : id_(other.id_), value_(other.value_) {}
    virtual ~ParameterValueQueue() = default;

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override;
    // Queues live inside their list, which owns them; counting only tracks borrows.
    Steinberg::uint32 release() override;
    Steinberg::Vst::ParamID getParameterId() override { return id_; }
    Steinberg::int32 getPointCount() override { return 1; }
    Steinberg::tresult getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                Steinberg::int32& index) override;

private:
    std::atomic<Steinberg::int32> refCount_{1};
    const Steinberg::Vst::ParamID id_;
    const Steinberg::Vst::ParamValue value_;
};

// The parameter changes of a process call: one queue per parameter, in
// ascending id order. Built whole and never changed afterwards; its owner is a
// std::shared_ptr, plug-ins only borrow it for one call.
class InputParameterChanges : public Steinberg::Vst::IParameterChanges {
public:
    InputParameterChanges() = default;
    explicit InputParameterChanges(const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& values);
    virtual ~InputParameterChanges() = default;

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override;
    Steinberg::uint32 release() override;
    Steinberg::int32 getParameterCount() override { return static_cast<Steinberg::int32>(queues_.size()); }
    Steinberg::Vst::IParamValueQueue* getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* addParameterData(const Steinberg::Vst::ParamID& id,
                                                       Steinberg::int32& index) override;

private:
    std::atomic<Steinberg::int32> refCount_{1};
    std::vector<ParameterValueQueue> queues_;
};

// "kNotImplemented (3)": the name of a result code and its value.
std::string TResultText(Steinberg::tresult result);

} // namespace PN
