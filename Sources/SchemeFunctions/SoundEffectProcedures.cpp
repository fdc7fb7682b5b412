// The node procedures of corvel-primitive: handles, frame counts, identity,
// dependencies, processing, extra data, draggable handles, the saved form and
// the weak handle. Channel numbers and dependency indices outside their range
// are refused with the interpreter's out-of-range error naming the argument.

#include "EffectStack/EffectFromSCM.h"
#include "EffectStack/EffectManipulator.h"
#include "EffectStack/EffectStack.h"
#include "EffectStack/IDEffect.h"
#include "Effects/CombineEffect.h"
#include "SchemeFunctions/SelectionClass.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/WrapError.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/ProtectedSCM.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/Serial.h"

#include <libguile.h>

#include <algorithm>

namespace PN {

// The lookup runs on the first call only, and whatever it returns is kept for good, so that call
// must not come before the record can be found. The weak handle's record below works the same way.
SchemeTypeRecord* SoundEffectTypeRecord()
{
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_sound_effect");
    return record;
}

SchemeTypeRecord* SoundEffectWeakTypeRecord()
{
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_sound_effect_weak");
    return record;
}

void FinishProcessing(const SoundEffectPtr& node, bool usePrivateProcessor)
{
    // With nothing left to process, Guile mode is not left and no processor is asked for.
    if (node->TreeProcessed())
        return;
    // A failure comes back as text, and an empty string means success.
    std::string error;
    // Out of Guile mode for the whole wait: the event handlers the main thread
    // serves meanwhile, and other threads, may enter the interpreter.
    WithoutGuile([&] { FinishProcessingEffect(node, usePrivateProcessor, &error); });
    // Thrown only after WithoutGuile has returned, so that the throw does not have to pass through
    // it.
    if (!error.empty())
        ThrowSchemeError("finish-processing-error", "finish-processing", error.c_str());
}

void FinishProcessingToRead(const SoundEffectPtr& node)
{
    // Stays false when the preparation throws. An exception with an empty message therefore still
    // leads to FinishProcessing below, not to a silent success.
    bool ready = false;
    std::string error;
    // A scan reads the whole sound: out of Guile mode meanwhile, as above.
    WithoutGuile([&] {
        // A standard exception is caught inside the lambda and carried out as text, so it does not
        // unwind through WithoutGuile.
        try {
            ready = PrepareToReadOnce(node);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    if (!error.empty())
        ThrowSchemeError("finish-processing-error", "finish-processing", error.c_str());
    // Some node must really be processed first, so the whole tree goes through the ordinary wait,
    // without a private processor.
    if (!ready)
        FinishProcessing(node, false);
}

namespace {

// The reference points into the handle, so it is good only while that handle lives. Code that
// keeps the node must copy the pointer.
const SoundEffectPtr& Node(Self<sound_effect> e)
{
    return e->Get();
}

// A combination knows each channel's length without building overview trees.
std::vector<SampleTime> FrameCounts(const SoundEffectPtr& node)
{
    // The pointer form of dynamic_cast gives null for another kind of node, which then takes its
    // counts from the preview cache.
    if (const auto* combine = dynamic_cast<const CombineEffect*>(node.get()))
        return combine->FrameCounts();
    return MCCacheFrameCounts(node->GetPreviewCache());
}

// Counts of 100, 250 and 0 give 250. The empty case is tested first because max_element would
// return the end iterator, which must not be read, and the outer max keeps the result from going
// below zero.
SampleTime MaxFrameCount(const SoundEffectPtr& node)
{
    const std::vector<SampleTime> counts = FrameCounts(node);
    return counts.empty() ? 0 : std::max<SampleTime>(0, *std::max_element(counts.begin(), counts.end()));
}

sound_effect_weak sound_effect_make_weak(Self<sound_effect> e)
{
    return sound_effect_weak(Node(e));
}

// Selects each channel up to its own length: counts of 100 and 250 give {0, 100} and {0, 250}. The
// loop stops at the smaller of the channel count and the number of counts, so a channel without a
// count stays unselected.
selection sound_effect_whole_selection(Self<sound_effect> e)
{
    const std::vector<SampleTime> counts = FrameCounts(Node(e));
    MCEnsemble result(Node(e)->ChannelCount());
    for (int c = 0; c < result.ChannelCount() && size_t(c) < counts.size(); ++c)
        result.Channel(c).Add({0, counts[size_t(c)]}); // an empty range adds nothing
    return selection(std::move(result));
}

// Gives every channel the longest channel's range: counts of 100 and 250 give {0, 250} twice, so
// the first selection reaches past that channel's own end.
selection sound_effect_max_selection(Self<sound_effect> e)
{
    const SampleTime m = MaxFrameCount(Node(e));
    MCEnsemble result(Node(e)->ChannelCount());
    for (int c = 0; c < result.ChannelCount(); ++c)
        result.Channel(c).Add({0, m});
    return selection(std::move(result));
}

// Compares the node pointers, so two handles on one node are equal while two separately made nodes
// differ, even with the same sound. The next procedure compares the audio instead.
bool sound_effect_same_effect(Self<sound_effect> e, const sound_effect& other)
{
    return Node(e) == other.Get();
}

bool sound_effect_same_audio(Self<sound_effect> e, const sound_effect& other)
{
    return SameAudio(Node(e), other.Get());
}

SampleTime sound_effect_frame_count(Self<sound_effect> e, int channel)
{
    const std::vector<SampleTime> counts = FrameCounts(Node(e));
    // Channels count from 0: with two channels, 0 and 1 pass and 2 is refused. The 2 in the call
    // is the argument's position, the node being argument 1. Checking against both sizes keeps the
    // read below inside the vector.
    if (channel < 0 || channel >= Node(e)->ChannelCount() || size_t(channel) >= counts.size())
        ThrowOutOfRange("sound-effect-frame-count", 2, channel);
    return counts[size_t(channel)];
}

SampleTime sound_effect_max_frame_count(Self<sound_effect> e)
{
    return MaxFrameCount(Node(e));
}

int sound_effect_channel_count(Self<sound_effect> e)
{
    return Node(e)->ChannelCount();
}

double sound_effect_frame_rate(Self<sound_effect> e)
{
    return Node(e)->FrameRate();
}

int sound_effect_effect_date(Self<sound_effect> e)
{
    return Node(e)->Date();
}

int sound_effect_count_dependencies(Self<sound_effect> e)
{
    return static_cast<int>(Node(e)->Dependencies().size());
}

// The new handle shares ownership of the dependency, so the scripts may keep it after they have
// let go of the node it came from.
sound_effect sound_effect_dependency(Self<sound_effect> e, int index)
{
    const std::vector<SoundEffectPtr>& deps = Node(e)->Dependencies();
    if (index < 0 || size_t(index) >= deps.size())
        ThrowOutOfRange("sound-effect-dependency", 2, index);
    return sound_effect(deps[size_t(index)]);
}

bool sound_effect_tree_processed(Self<sound_effect> e)
{
    return Node(e)->TreeProcessed();
}

SampleTime sound_effect_samples_to_process(Self<sound_effect> e)
{
    return Node(e)->SamplesToProcess();
}

SampleTime sound_effect_samples_processed(Self<sound_effect> e)
{
    return Node(e)->SamplesProcessed();
}

void sound_effect_finish_processing(Self<sound_effect> e)
{
    FinishProcessing(Node(e), false);
}

// Shares one Scheme name with the form above: the dispatcher in the table chooses between the two,
// and the shorter form stands for #f here.
void sound_effect_finish_processing_private(Self<sound_effect> e, bool usePrivateProcessor)
{
    FinishProcessing(Node(e), usePrivateProcessor);
}

SCM sound_effect_extra_data(Self<sound_effect> e)
{
    // Given a pointer, any_cast returns null instead of throwing when the node has no data or data
    // of another type. Both cases answer #f, so the scripts cannot tell them from a stored #f.
    const auto* held = boost::any_cast<ProtectedSCM>(&Node(e)->ExtraData());
    return held && held->Get() ? held->Get() : SCM_BOOL_F;
}

void sound_effect_set_extra_data(Self<sound_effect> e, SCM value)
{
    // The value must be stored as exactly a ProtectedSCM, since the reader above casts to that
    // type and would answer #f for a bare SCM.
    Node(e)->SetExtraData(ProtectedSCM(value));
}

// Changes the node in place and returns another handle on that same node, not a copy. Any `mode`
// except #f counts as true.
sound_effect sound_effect_set_manipulator(Self<sound_effect> e, SCM handles, SCM cutHandles, SCM mode)
{
    // Both lists are converted before anything changes: a bad row leaves the node alone.
    boost::shared_ptr<EffectManipulator> manipulator =
        CatchSchemeError([&] { return MakeEffectManipulator(handles, cutHandles, scm_is_true(mode)); });
    Node(e)->SetManipulator(manipulator);
    return sound_effect(Node(e));
}

// The node writes itself into a neutral value tree first, and only the finished tree is turned
// into Scheme data.
SCM sound_effect_serialize(Self<sound_effect> e)
{
    Serial::Value value;
    Node(e)->Serialize(Serial::MyValue(value));
    return ToSCM(value);
}

// The node is handed over through DeliverConvertedEffect, not as a result, so the calling script
// gets nothing back.
void convert_effect_from_scm(const sound_effect& e)
{
    DeliverConvertedEffect(e.Get());
}

sound_effect sound_effect_weak_resolve_effect(Self<sound_effect_weak> w)
{
    // Locked once and then tested: the strong pointer keeps the node alive from the test to the
    // new handle, which a separate expiry check would not do. An empty weak handle ends in the
    // same error as a node that is gone.
    SoundEffectPtr node = w->Lock();
    if (!node)
        ThrowSchemeError(kBadWeakEffect);
    return sound_effect(std::move(node));
}

// Refers to no node, so resolving it raises the bad-weak-effect error.
sound_effect_weak new_sound_effect_weak()
{
    return sound_effect_weak();
}

} // namespace

void RegisterSoundEffectSchemeProcedures()
{
    // The quoted names are what the scripts call, so changing one breaks its callers, while the
    // C++ names may change freely, apart from the text passed to the dispatcher. Being static, the
    // rows stay valid after this function returns.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("sound-effect-make-weak", sound_effect_make_weak),
        PN_SCHEME_PROCEDURE("sound-effect-whole-selection", sound_effect_whole_selection),
        PN_SCHEME_PROCEDURE("sound-effect-max-selection", sound_effect_max_selection),
        PN_SCHEME_PROCEDURE("sound-effect-same-effect", sound_effect_same_effect),
        PN_SCHEME_PROCEDURE("sound-effect-same-audio", sound_effect_same_audio),
        PN_SCHEME_PROCEDURE("sound-effect-frame-count", sound_effect_frame_count),
        PN_SCHEME_PROCEDURE("sound-effect-max-frame-count", sound_effect_max_frame_count),
        PN_SCHEME_PROCEDURE("sound-effect-channel-count", sound_effect_channel_count),
        PN_SCHEME_PROCEDURE("sound-effect-frame-rate", sound_effect_frame_rate),
        PN_SCHEME_PROCEDURE("sound-effect-effect-date", sound_effect_effect_date),
        PN_SCHEME_PROCEDURE("sound-effect-count-dependencies", sound_effect_count_dependencies),
        PN_SCHEME_PROCEDURE("sound-effect-dependency", sound_effect_dependency),
        PN_SCHEME_PROCEDURE("sound-effect-tree-processed", sound_effect_tree_processed),
        PN_SCHEME_PROCEDURE("sound-effect-samples-to-process", sound_effect_samples_to_process),
        PN_SCHEME_PROCEDURE("sound-effect-samples-processed", sound_effect_samples_processed),
        PN_SCHEME_DISPATCHER("sound-effect-finish-processing", "sound_effect_finish_processing",
                             &sound_effect_finish_processing, &sound_effect_finish_processing_private),
        PN_SCHEME_PROCEDURE("sound-effect-extra-data", sound_effect_extra_data),
        PN_SCHEME_PROCEDURE("sound-effect-set-extra-data", sound_effect_set_extra_data),
        PN_SCHEME_PROCEDURE("sound-effect-set-manipulator", sound_effect_set_manipulator),
        PN_SCHEME_PROCEDURE("sound-effect-serialize", sound_effect_serialize),
        PN_SCHEME_CLASS_PROCEDURES("sound-effect", sound_effect),
        PN_SCHEME_PROCEDURE("convert-effect-from-scm", convert_effect_from_scm),
        PN_SCHEME_PROCEDURE("sound-effect-weak-resolve-effect", sound_effect_weak_resolve_effect),
        PN_SCHEME_PROCEDURE("new-sound-effect-weak", new_sound_effect_weak),
        PN_SCHEME_CLASS_PROCEDURES("sound-effect-weak", sound_effect_weak),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
