// The node procedures of corvel-primitive that read and change what a node
// carries about its source: sample size, codec, tags, markers and the time
// reference. Nodes never change: a change gives a new identity node over the
// old one. Every Scheme value is converted before a node is made, so a
// conversion error leaves nothing half built.

#include "EffectStack/IDEffect.h"
#include "MetaData/ImportedFormat.h"
#include "MetaData/MarkersSCM.h"
#include "MetaData/MetaDataSCM.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SoundFile/FormatSettings.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <boost/make_shared.hpp>
#include <libguile.h>

#include <cmath>

namespace PN {
namespace {

const SoundEffectPtr& NodeOf(Self<sound_effect> e)
{
    return e->Get();
}

// A new identity node over e carrying `format` as its own.
sound_effect Derived(const SoundEffectPtr& node, const ImportedFormat& format)
{
    // The old node stays underneath and is not touched. The format is set before the node is
    // handed out, because from then on it counts as unchanging.
    auto derived = boost::make_shared<IDEffect>(node);
    derived->SetImportedFormat(format);
    return sound_effect(SoundEffectPtr(derived));
}

// Markers go out as (position . name).
template <typename Keep>
SCM MarkerPairs(const Markers& markers, Keep keep)
{
    // Cons puts each pair in front, so the markers are walked backwards to come out in their
    // stored order: for positions 10 and 20, 20 is consed first and 10 ends up at the head.
    SCM list = SCM_EOL;
    for (auto it = markers.List().rbegin(); it != markers.List().rend(); ++it)
        if (keep(*it))
            list = scm_cons(scm_cons(scm_from_int64(it->Position()), scm_from_utf8_string(it->Name().c_str())), list);
    return list;
}

int sound_effect_original_sample_size(Self<sound_effect> e)
{
    return NodeOf(e)->ImportedFormat().bitDepth;
}

bool sound_effect_original_floating_point(Self<sound_effect> e)
{
    return NodeOf(e)->ImportedFormat().floatingPoint;
}

SCM sound_effect_original_codec(Self<sound_effect> e)
{
    return CodecToSCM(static_cast<FormatSettings::Codec>(NodeOf(e)->ImportedFormat().codec));
}

bool sound_effect_original_is_movie(Self<sound_effect> e)
{
    return NodeOf(e)->ImportedFormat().isMovie;
}

SCM sound_effect_get_metadata(Self<sound_effect> e)
{
    return MetaDataToSCM(NodeOf(e)->ImportedFormat().metadata);
}

sound_effect sound_effect_update_metadata(Self<sound_effect> e, SCM alist)
{
    // A copy, since the old node's format must stay as it is for others that hold that node.
    ImportedFormat format = NodeOf(e)->ImportedFormat();
    // All or nothing: a bad entry leaves the copy, and so the node, untouched.
    if (!CatchSchemeError([&] { return format.metadata.UpdateFromSCM(alist); }))
        return sound_effect(NodeOf(e));
    // Reached only when the update succeeded; otherwise the script gets a handle to the very same
    // node, with no extra layer on top.
    return Derived(NodeOf(e), format);
}

sound_effect sound_effect_clear_metadata(Self<sound_effect> e)
{
    ImportedFormat format = NodeOf(e)->ImportedFormat();
    // The speakers are the sound's, not a tag: they stay.
    const SpeakerLayout layout = format.metadata.SpeakerLayout();
    // Resets everything the metadata holds, the time reference included, so the layout has to be
    // read out beforehand. Sample size and codec are fields of the format itself and carry over,
    // and markers are not kept in the metadata.
    format.metadata = MetaData();
    format.metadata.SetSpeakerLayout(layout);
    return Derived(NodeOf(e), format);
}

sound_effect sound_effect_copy_metadata(Self<sound_effect> e, sound_effect other)
{
    ImportedFormat format = NodeOf(e)->ImportedFormat();
    const SpeakerLayout layout = format.metadata.SpeakerLayout();
    // The other node's tags replace this one's altogether; nothing is merged. Only the speaker
    // layout saved above is put back, since it describes this node's channels and not the other's.
    format.metadata = other.Get()->ImportedFormat().metadata;
    format.metadata.SetSpeakerLayout(layout);
    return Derived(NodeOf(e), format);
}

// Leaves speech markers out. sound-effect-set-markers matches this by keeping them, so a script
// can read this list, change it and set it without losing speech.
SCM sound_effect_list_markers(Self<sound_effect> e)
{
    return MarkerPairs(NodeOf(e)->GetMarkers(), [](const Marker& m) { return !m.IsSpeech(); });
}

SCM sound_effect_list_markers_and_speech(Self<sound_effect> e)
{
    return MarkerPairs(NodeOf(e)->GetMarkers(), [](const Marker&) { return true; });
}

// The complement of the plain list: each marker appears in exactly one of the two, and in the
// combined list.
SCM sound_effect_list_speech_markers(Self<sound_effect> e)
{
    return MarkerPairs(NodeOf(e)->GetMarkers(), [](const Marker& m) { return m.IsSpeech(); });
}

bool sound_effect_has_speech_markers(Self<sound_effect> e)
{
    return NodeOf(e)->GetMarkers().HasSpeechMarkers();
}

std::string sound_effect_new_marker_name(Self<sound_effect> e)
{
    return NewMarkerName(NodeOf(e)->GetMarkers(), "Marker ");
}

sound_effect SetMarkers(const SoundEffectPtr& node, SCM markers, SCM added)
{
    // #f stands for no additions. This list is converted before `markers`, so if both are bad the
    // error names argument 3.
    std::vector<Marker> toAdd;
    if (scm_is_true(added))
        toAdd = CatchSchemeError([&] { return FromSCM<std::vector<Marker>>(added, 3, "sound-effect-set-markers"); });
    // Held as a vector of its own, so the node's speech markers can be appended to the script's
    // list.
    std::vector<Marker> working =
        CatchSchemeError([&] { return FromSCM<Markers>(markers, 2, "sound-effect-set-markers"); }).List();
    // Plain markers of the old node are dropped, speech markers carried over. A node with a plain
    // marker at 10 and a speech marker at 20, given a list with one marker at 30, ends up with 20
    // and 30.
    for (const Marker& m : node->GetMarkers().List())
        if (m.IsSpeech())
            working.push_back(m);
    auto derived = boost::make_shared<IDEffect>(node);
    // The additions come last, applied to a set that already contains the speech markers.
    derived->SetMarkers(Markers::WithAdded(Markers(std::move(working), false), toAdd));
    return sound_effect(SoundEffectPtr(derived));
}

sound_effect sound_effect_set_markers(Self<sound_effect> e, SCM markers)
{
    // Passing #f gives the same result as the longer form with nothing to add.
    return SetMarkers(NodeOf(e), markers, SCM_BOOL_F);
}

sound_effect sound_effect_set_markers_added(Self<sound_effect> e, SCM markers, SCM added)
{
    return SetMarkers(NodeOf(e), markers, added);
}

sound_effect sound_effect_set_markers_and_speech(Self<sound_effect> e, SCM list)
{
    // Nothing is carried over from the node here: speech markers missing from the list are gone
    // from the new node. The list to edit for this call is the one with speech included.
    Markers markers =
        CatchSchemeError([&] { return FromSCM<Markers>(list, 2, "sound-effect-set-markers-and-speech"); });
    auto derived = boost::make_shared<IDEffect>(NodeOf(e));
    derived->SetMarkers(markers);
    return sound_effect(SoundEffectPtr(derived));
}

sound_effect sound_effect_add_markers(Self<sound_effect> e, SCM list)
{
    std::vector<Marker> markers =
        CatchSchemeError([&] { return FromSCM<std::vector<Marker>>(list, 2, "sound-effect-add-markers"); });
    // The list is already converted at this point and goes to AddMarkers, not SetMarkers, on the
    // new node.
    auto derived = boost::make_shared<IDEffect>(NodeOf(e));
    derived->AddMarkers(markers);
    return sound_effect(SoundEffectPtr(derived));
}

// The stored value counts frames of the source's rate; the scripts see frames
// of the node's.
SampleTime Rescaled(double value, double toRate, double fromRate)
{
    // Multiplies before dividing and cuts fractions toward zero. 44100 frames at 44100 become
    // 48000 at 48000, while 1 frame becomes 1.088 and so 1.
    return static_cast<SampleTime>(std::trunc(toRate * value / fromRate));
}

SampleTime sound_effect_time_reference(Self<sound_effect> e)
{
    const ImportedFormat& format = NodeOf(e)->ImportedFormat();
    // From the source's rate to the node's: a stored 100 at 48000 reads as 200 on a node running
    // at 96000.
    return Rescaled(double(format.metadata.TimeReference()), NodeOf(e)->FrameRate(), format.frameRate);
}

sound_effect sound_effect_update_time_reference(Self<sound_effect> e, SCM frames)
{
    const SampleTime wanted =
        CatchSchemeError([&] { return FromSCM<SampleTime>(frames, 2, "sound-effect-update-time-reference"); });
    ImportedFormat format = NodeOf(e)->ImportedFormat();
    // The reverse direction of the getter: the script counts in the node's frames, the metadata in
    // the source's.
    const SampleTime stored = Rescaled(double(wanted), format.frameRate, NodeOf(e)->FrameRate());
    // Compared after rescaling, so a change smaller than one source frame returns the same node.
    // With a source at 48000, a node at 96000 and 100 stored, asking for 201 gives 100.5, cut to
    // 100.
    if (stored == format.metadata.TimeReference())
        return sound_effect(NodeOf(e));
    format.metadata.SetTimeReference(stored);
    return Derived(NodeOf(e), format);
}

sound_effect sound_effect_update_sample_size(Self<sound_effect> e, int bits)
{
    // Asking for the size already recorded adds no layer: the handle returned refers to the same
    // node.
    if (bits == NodeOf(e)->ImportedFormat().bitDepth)
        return sound_effect(NodeOf(e));
    ImportedFormat format = NodeOf(e)->ImportedFormat();
    // Only the recorded bit depth changes. The floating-point flag, codec and metadata come along
    // in the copy, and no sample is converted here.
    format.bitDepth = bits;
    return Derived(NodeOf(e), format);
}

} // namespace

void RegisterSoundEffectFormatSchemeProcedures()
{
    // The setters' conversions name these procedures and count arguments from the node as 1, so in
    // sound-effect-set-markers the list is 2 and the optional additions are 3. Names and positions
    // there must follow changes here.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("sound-effect-original-sample-size", sound_effect_original_sample_size),
        PN_SCHEME_PROCEDURE("sound-effect-original-floating-point", sound_effect_original_floating_point),
        PN_SCHEME_PROCEDURE("sound-effect-original-codec", sound_effect_original_codec),
        PN_SCHEME_PROCEDURE("sound-effect-original-is-movie", sound_effect_original_is_movie),
        PN_SCHEME_PROCEDURE("sound-effect-get-metadata", sound_effect_get_metadata),
        PN_SCHEME_PROCEDURE("sound-effect-update-metadata", sound_effect_update_metadata),
        PN_SCHEME_PROCEDURE("sound-effect-clear-metadata", sound_effect_clear_metadata),
        PN_SCHEME_PROCEDURE("sound-effect-copy-metadata", sound_effect_copy_metadata),
        PN_SCHEME_PROCEDURE("sound-effect-list-markers", sound_effect_list_markers),
        PN_SCHEME_PROCEDURE("sound-effect-list-markers-and-speech", sound_effect_list_markers_and_speech),
        PN_SCHEME_PROCEDURE("sound-effect-list-speech-markers", sound_effect_list_speech_markers),
        PN_SCHEME_PROCEDURE("sound-effect-has-speech-markers", sound_effect_has_speech_markers),
        PN_SCHEME_PROCEDURE("sound-effect-new-marker-name", sound_effect_new_marker_name),
        PN_SCHEME_DISPATCHER("sound-effect-set-markers", "sound_effect_set_markers", &sound_effect_set_markers,
                             &sound_effect_set_markers_added),
        PN_SCHEME_PROCEDURE("sound-effect-set-markers-and-speech", sound_effect_set_markers_and_speech),
        PN_SCHEME_PROCEDURE("sound-effect-add-markers", sound_effect_add_markers),
        PN_SCHEME_PROCEDURE("sound-effect-time-reference", sound_effect_time_reference),
        PN_SCHEME_PROCEDURE("sound-effect-update-time-reference", sound_effect_update_time_reference),
        PN_SCHEME_PROCEDURE("sound-effect-update-sample-size", sound_effect_update_sample_size),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
