/*
 * Turns script calls about an open document into calls on its wave view engine, and a few others
 * into changes of process-wide settings such as player gain, ruler scale and loudness. The
 * per-document bodies look the engine up anew on each call and keep no pointer to it afterwards.
 * Frame positions and counts cross the border as exact Scheme integers through FramesArg and
 * Frames. Recording, playing and adding an effect run inside WrapError, under the key "pn-error"
 * and the procedure's script name. The table at the end ties each script name to its body, or to
 * several bodies where optional arguments exist.
 */
#include "SchemeFunctions/DocumentProcedures.h"

#include "AudioIO/AudioHW.h"
#include "AudioIO/GlobalPlayerGain.h"
#include "EffectStack/EffectProcessor.h"
#include "Effects/RecordingViewSpan.h"
#include "Engine/WaveViewEngine.h"
#include "OpenGL/WaveRuler.h"
#include "SchemeFunctions/EngineLookup.h"
#include "SchemeFunctions/SelectionClass.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/WrapError.h"
#include "SoundFile/LoudnessSettings.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/GuileUtils/SchemeClasses.h"

#include <libguile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

// Every per-document body starts from the engine of its number; with none it
// does nothing and answers the neutral value of its kind (nothing, #f, 0, '(),
// an empty selection, a zoom of 1). Only current-effect refuses instead.

namespace PN {
namespace {

// `position` counts from 1 with the document number first, so the centre of dynamic-zoom is
// argument 2. The conversion runs inside CatchSchemeError because a raw Guile error is a non-local
// jump that would skip the destructors of C++ objects alive in the calling frames.
SampleTime FramesArg(SCM value, int position, const char* procedure)
{
    return CatchSchemeError([&] { return FromSCM<SampleTime>(value, position, procedure); });
}

// An exact integer, not a real: a double holds whole numbers exactly only up to 2^53, while this
// keeps every 64-bit frame position.
SCM Frames(SampleTime frames)
{
    return scm_from_int64(frames);
}

// ------------------------------------------------------------ view

void redraw_document_opengl(int document)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->InvalidateAll(true);
}

void undo(int document)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->Undo();
}

void redo(int document)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->Redo();
}

void dynamic_zoom(int document, SCM centre, bool in)
{
    WaveViewEngine* engine = EngineForNumber(document);
    if (!engine)
        return;
    // The centre is converted only once an engine is found, so a centre of the wrong type raises
    // for an open document and passes silently for an unknown one.
    engine->DynamicZoom(FramesArg(centre, 2, "dynamic-zoom"), in);
}

// The answer is a pair (begin . end), the same shape set-visible-area takes, so a script can save
// a view and restore it. The empty list given without an engine is not a pair: a script must test
// for it before taking the car.
SCM visible_area(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    if (!engine)
        return SCM_EOL;
    const Range range = engine->GetVisibleArea().Range();
    return scm_cons(Frames(range.begin), Frames(range.end));
}

void set_visible_area(int document, SCM range)
{
    WaveViewEngine* engine = EngineForNumber(document);
    if (!engine)
        return;
    // scm_car and scm_cdr raise the interpreter's own wrong-type error for a non-pair.
    const SampleTime begin = CatchSchemeError([&] { return scm_to_int64(scm_car(range)); });
    // Both ends are read before the engine is touched, so a bad second half leaves the view as it
    // was.
    const SampleTime end = CatchSchemeError([&] { return scm_to_int64(scm_cdr(range)); });
    // Starts from a copy of the current area and replaces its range, so that anything else the
    // area carries is handed back to the engine with it.
    VisibleArea area = engine->GetVisibleArea();
    area.SetRange(double(begin), double(end));
    engine->SetVisibleArea(area);
}

double vertical_zoom(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine ? engine->VerticalZoom() : 1.0;
}

void set_vertical_zoom_flag(int document, double zoom, bool manual)
{
    WaveViewEngine* engine = EngineForNumber(document);
    if (!engine)
        return;
    // The limits are about 0.0316 and 31623. A zoom of 0 is therefore raised to 0.0316, which
    // keeps zero and negative scales from the engine, and 100000 is lowered to 31623. They are
    // static because the powers need computing only once.
    static const double kLeast = std::pow(10.0, -1.5);
    static const double kMost = std::pow(10.0, 4.5);
    engine->SetVerticalZoom(std::clamp(zoom, kLeast, kMost), manual);
}

// The two-argument form of set-vertical-zoom. It goes through the three-argument form so that both
// share the same limits, and reports the change as not manual.
void set_vertical_zoom(int document, double zoom)
{
    set_vertical_zoom_flag(document, zoom, false);
}

// ------------------------------------------------------------ recording

bool can_record(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine && engine->CanRecord();
}

void start_recording(int document, const sound_effect& node, double preroll, SCM limit, bool insert, bool paused)
{
    WrapError("pn-error", "start-recording", [&] {
        // The input is turned on and the devices applied even when the number
        // names no document: the scripts use this to open the input.
        AudioHW::SetInputEnabled(true);
        AudioHW::Apply(true, true);
        WaveViewEngine* engine = EngineForNumber(document);
        if (!engine)
            return;
        // Read after the devices were applied: a limit of the wrong type raises with the input
        // already turned on, and raises nothing when the number names no document. It is the
        // fourth script argument, after document, node and preroll.
        const SampleTime frames = FramesArg(limit, 4, "start-recording");
        // The calibration record is fetched here, after Apply, so it reflects the devices as just
        // applied rather than those in use before the call.
        engine->StartRecording(node.Get(), preroll, frames, insert, paused, AudioHW::InputCalibrationRecord());
    });
}

void stop_recording(int document)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->StopRecording();
}

void pause_recording(int document, bool paused)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->PauseRecording(paused);
}

void set_play_through(int document, bool on)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->SetPlayThrough(on);
}

bool is_recording(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine && engine->IsRecording();
}

bool is_recording_paused(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine && engine->IsRecordingPaused();
}

int visible_glitch_count(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine ? engine->VisibleGlitchCount() : 0;
}

// #f means no such document and '() a document without glitches. Only #f counts as false in
// Scheme, so a plain `if` on the answer tells the two apart.
SCM glitches(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    if (!engine)
        return SCM_BOOL_F;
    const std::vector<RecordingGlitch>& records = engine->Glitches();
    // Built from the last record to the first because cons adds at the front: records 1, 2, 3 are
    // visited as 3, 2, 1 and come out as (1 2 3). The unfinished list needs no protection, since
    // Guile's collector scans the C stack and finds this local.
    SCM list = SCM_EOL;
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        list = scm_cons(GlitchesToSCM(*it), list);
    return list;
}

SCM samples_recorded(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return Frames(engine ? engine->SamplesRecorded() : 0);
}

SCM samples_seen(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return Frames(engine ? engine->SamplesSeen() : 0);
}

// Returns a raw Scheme value because the two answers differ in kind: an inexact real from an
// engine, an exact 0 without one. `eqv?` tells that 0 from a real 0.0.
SCM recorder_device_frame_rate(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine ? scm_from_double(engine->RecorderDeviceFrameRate()) : scm_from_int(0);
}

// The same two steps as the start of start_recording, with the input switched on before the
// devices are applied, but through TryApply and without WrapError or any document.
void enable_input_spinner()
{
    AudioHW::SetInputEnabled(true);
    AudioHW::TryApply(true, true);
}

// ------------------------------------------------------------ playback

void start_playing(int document, bool loop)
{
    WrapError("pn-error", "start-playing", [&] {
        // Plays the stack's current effect with playDocument true and useFeederThread false,
        // whereas the shorter forms of start-playing-ext turn the feeder thread on. The qualified
        // name selects the StartPlaying of EffectsEngine and bypasses any override or overload
        // that WaveViewEngine has; an unqualified call could reach a different function.
        if (WaveViewEngine* engine = EngineForNumber(document))
            engine->PN::EffectsEngine::StartPlaying(loop, engine->Stack().CurrentEffect(), true, false);
    });
}

// The full form, which the two shorter ones call with defaults filled in. All three answer to one
// script name, so the error tag is "start-playing-ext" whichever form was used.
void start_playing_ext_all(int document, bool loop, const sound_effect& node, bool playDocument, bool useFeederThread)
{
    WrapError("pn-error", "start-playing-ext", [&] {
        if (WaveViewEngine* engine = EngineForNumber(document))
            engine->PN::EffectsEngine::StartPlaying(loop, node.Get(), playDocument, useFeederThread);
    });
}

void start_playing_ext_document(int document, bool loop, const sound_effect& node, bool playDocument)
{
    start_playing_ext_all(document, loop, node, playDocument, true);
}

// With three arguments both switches are on: (start-playing-ext 1 #t node) becomes
// start_playing_ext_all(1, true, node, true, true).
void start_playing_ext(int document, bool loop, const sound_effect& node)
{
    start_playing_ext_all(document, loop, node, true, true);
}

void stop_playing(int document)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->StopPlaying();
}

bool is_playing(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine && engine->IsPlaying();
}

bool is_scrubbing(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine && engine->IsScrubbing();
}

void set_player_gain(int document, double gain)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->SetPlayerGain(gain);
}

void set_player_loops(int document, bool loops)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->SetPlayerLoops(loops);
}

void set_player_speedup(int document, double speedup)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->SetPlayerSpeedup(speedup);
}

void set_player_preserve_pitch(int document, bool preserve)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->SetPlayerPreservePitch(preserve);
}

// One gain for the whole process, unlike set_player_gain, which reaches a single document's
// engine. The value is passed on as given, with no limits applied here.
void set_global_player_gain(double gain)
{
    SetGlobalPlayerGain(gain);
}

double global_player_gain()
{
    return GlobalPlayerGain();
}

// ------------------------------------------------------------ process-wide settings

GuileSymbol SymbolArg(SCM value, const char* procedure)
{
    // The position is fixed at 1, so this serves only procedures whose symbol is their first
    // argument.
    return CatchSchemeError([&] { return FromSCM<GuileSymbol>(value, 1, procedure); });
}

void set_time_format(SCM format)
{
    struct Name {
        const char* name;
        WaveRuler::ScaleKind kind;
    };
    // "time-hms" is the older name of "time".
    static const Name kNames[] = {
        {"time", 0},     {"time-hms", 0},   {"sample", 1},   {"smpte-24", 2},
        {"smpte-2398", 6}, {"smpte-25", 3}, {"smpte-30", 4}, {"smpte-2997", 5},
    };
    // A value that is not a symbol raises, but a symbol missing from the table falls through the
    // loop and leaves the scale unchanged without an error. The kinds do not follow the table's
    // order: smpte-25 gives 3, while smpte-2398, listed before it, gives 6.
    const GuileSymbol symbol = SymbolArg(format, "set-time-format");
    for (const Name& n : kNames)
        if (symbol.Name() == n.name) {
            RulerScaleKind().Set(n.kind);
            return;
        }
}

void set_loudness_integrator_window_length(double seconds)
{
    TheLoudnessWindowLength().Set(seconds);
}

void set_loudness_mode(SCM mode)
{
    // Only these two spellings change the mode, and case counts: 'LUFS selects K-weighting, while
    // 'lufs is ignored without an error.
    const GuileSymbol symbol = SymbolArg(mode, "set-loudness-mode");
    if (symbol.Name() == "unweighted")
        TheLoudnessMode().Set(LoudnessUnweighted);
    else if (symbol.Name() == "LUFS")
        TheLoudnessMode().Set(LoudnessKWeighted);
}

void set_use_time_reference(bool use)
{
    UseTimeReference().Set(use);
}

void set_recording_visible(double seconds)
{
    SetRecordingVisible(seconds);
}

// ------------------------------------------------------------ edit nodes

sound_effect current_effect(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    // The node is null both for an unknown document and for an engine with no current effect, so
    // the single test below covers both cases.
    SoundEffectPtr node = engine ? engine->GetEffectStack()->CurrentEffect() : nullptr;
    // A handle never holds a null node: an engine without one counts as none.
    if (!node)
        ThrowSchemeError(kNoCurrentEffect);
    return sound_effect(std::move(node));
}

void add_effect(int document, const sound_effect& node)
{
    WrapError("pn-error", "add-effect", [&] {
        if (WaveViewEngine* engine = EngineForNumber(document))
            engine->AddEffect(node.Get(), false);
    });
}

bool has_effect_processing()
{
    return EffectProcessor::Global()->CurrentlyProcessing() != nullptr;
}

// '() rather than a handle on no node, which every procedure given it would
// dereference; scripts ask has-effect-processing first.
SCM effect_processing()
{
    // The node is taken once into a shared pointer, so the test and the handle below concern the
    // same node even if processing ends or moves on in between. A second query could answer
    // differently from the first.
    const SoundEffectPtr eff = EffectProcessor::Global()->CurrentlyProcessing();
    PN_ASSERT(eff);
    if (!eff)
        return SCM_EOL;
    // The handle is wrapped by hand because the body returns a raw Scheme value, which lets it
    // answer either a handle or the empty list.
    return SchemeResult<sound_effect>::Make(sound_effect(eff));
}

// ------------------------------------------------------------ selection and cursor

selection current_selection(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine ? selection(engine->GetSelection()) : selection();
}

void set_selection(int document, const selection& ranges)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->SetSelection(ranges.Get());
}

SCM insert_position(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return Frames(engine ? engine->InsertPosition().Position() : 0);
}

SCM player_start_position(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return Frames(engine ? engine->PlayerStartPosition() : 0);
}

SCM cursor_position(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return Frames(engine ? engine->GetCursorPosition().Position() : 0);
}

SCM cursor_channels(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    if (!engine)
        return SCM_EOL;
    // Sorts a copy, so scripts see ascending channels whatever order the cursor holds, and the
    // cursor itself is not reordered: channels 1, 0 are answered as (0 1).
    std::vector<int> channels = engine->GetCursorPosition().Channels();
    std::sort(channels.begin(), channels.end());
    return ToSCM(channels);
}

void set_cursor_position(int document, SCM frame)
{
    WaveViewEngine* engine = EngineForNumber(document);
    if (!engine)
        return;
    const SampleTime position = FramesArg(frame, 2, "set-cursor-position");
    // The cursor is replaced as a whole, so its channels are read back and passed along;
    // set_cursor_channels does the same with the position. The frame is not checked here against
    // the length of the document.
    engine->SetCursorPosition(CursorPosition(position, engine->GetCursorPosition().Channels()));
}

void set_cursor_channels(int document, SCM list)
{
    WaveViewEngine* engine = EngineForNumber(document);
    if (!engine)
        return;
    // Ascending and unique. Channels the document lacks are left out: the
    // engine would index its channels with them.
    const SoundEffectPtr node = engine->GetEffectStack()->CurrentEffect();
    // Without a current effect the count is 0, so no channel passes the test below and the cursor
    // ends up with an empty channel list.
    const int count = node ? node->ChannelCount() : 0;
    std::set<int> channels;
    CatchSchemeError([&] {
        // scm_car raises the wrong-type error (a pair expected) for an improper tail.
        for (SCM rest = list; !scm_is_null(rest); rest = scm_cdr(rest)) {
            // A number too large for an int raises here instead of being left out like other
            // unknown channels. For a two-channel node, (1 0 1 5 -1) leaves 0 and 1: the repeat
            // merges in the set, and 5 and -1 fail the range test.
            const int channel = scm_to_int(scm_car(rest));
            if (channel >= 0 && channel < count)
                channels.insert(channel);
        }
    });
    // Reached only when the whole list was read, so an error at a later element leaves the
    // cursor's channels as they were.
    engine->SetCursorPosition(
        CursorPosition(engine->GetCursorPosition().Position(), std::vector<int>(channels.begin(), channels.end())));
}

} // namespace

// The two dispatcher entries choose among bodies that differ in argument count: two or three for
// set-vertical-zoom, three to five for start-playing-ext. Names that bodies pass to FramesArg,
// SymbolArg and WrapError are typed separately, so renaming an entry means changing them too.
// Unlike the crash-test registration there is no once flag, so each call adds the table again.
void RegisterDocumentSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("redraw-document-opengl", redraw_document_opengl),
        PN_SCHEME_PROCEDURE("undo", undo),
        PN_SCHEME_PROCEDURE("redo", redo),
        PN_SCHEME_PROCEDURE("dynamic-zoom", dynamic_zoom),
        PN_SCHEME_PROCEDURE("visible-area", visible_area),
        PN_SCHEME_PROCEDURE("set-visible-area", set_visible_area),
        PN_SCHEME_PROCEDURE("vertical-zoom", vertical_zoom),
        PN_SCHEME_DISPATCHER("set-vertical-zoom", "set_vertical_zoom", &set_vertical_zoom, &set_vertical_zoom_flag),
        PN_SCHEME_PROCEDURE("can-record", can_record),
        PN_SCHEME_PROCEDURE("start-recording", start_recording),
        PN_SCHEME_PROCEDURE("stop-recording", stop_recording),
        PN_SCHEME_PROCEDURE("pause-recording", pause_recording),
        PN_SCHEME_PROCEDURE("set-play-through", set_play_through),
        PN_SCHEME_PROCEDURE("is-recording", is_recording),
        PN_SCHEME_PROCEDURE("is-recording-paused", is_recording_paused),
        PN_SCHEME_PROCEDURE("visible-glitch-count", visible_glitch_count),
        PN_SCHEME_PROCEDURE("glitches", glitches),
        PN_SCHEME_PROCEDURE("samples-recorded", samples_recorded),
        PN_SCHEME_PROCEDURE("samples-seen", samples_seen),
        PN_SCHEME_PROCEDURE("recorder-device-frame-rate", recorder_device_frame_rate),
        PN_SCHEME_PROCEDURE("enable-input-spinner", enable_input_spinner),
        PN_SCHEME_PROCEDURE("start-playing", start_playing),
        PN_SCHEME_DISPATCHER("start-playing-ext", "start_playing_ext", &start_playing_ext,
                             &start_playing_ext_document, &start_playing_ext_all),
        PN_SCHEME_PROCEDURE("stop-playing", stop_playing),
        PN_SCHEME_PROCEDURE("is-playing", is_playing),
        PN_SCHEME_PROCEDURE("is-scrubbing", is_scrubbing),
        PN_SCHEME_PROCEDURE("set-player-gain", set_player_gain),
        PN_SCHEME_PROCEDURE("set-player-loops", set_player_loops),
        PN_SCHEME_PROCEDURE("set-player-speedup", set_player_speedup),
        PN_SCHEME_PROCEDURE("set-player-preserve-pitch", set_player_preserve_pitch),
        PN_SCHEME_PROCEDURE("set-global-player-gain", set_global_player_gain),
        PN_SCHEME_PROCEDURE("global-player-gain", global_player_gain),
        // "lock-channels-together" belongs to the canvas controllers.
        PN_SCHEME_PROCEDURE("set-time-format", set_time_format),
        PN_SCHEME_PROCEDURE("set-loudness-integrator-window-length", set_loudness_integrator_window_length),
        PN_SCHEME_PROCEDURE("set-loudness-mode", set_loudness_mode),
        PN_SCHEME_PROCEDURE("set-use-time-reference", set_use_time_reference),
        PN_SCHEME_PROCEDURE("set-recording-visible", set_recording_visible),
        PN_SCHEME_PROCEDURE("current-effect", current_effect),
        PN_SCHEME_PROCEDURE("add-effect", add_effect),
        PN_SCHEME_PROCEDURE("has-effect-processing", has_effect_processing),
        PN_SCHEME_PROCEDURE("effect-processing", effect_processing),
        PN_SCHEME_PROCEDURE("current-selection", current_selection),
        PN_SCHEME_PROCEDURE("set-selection", set_selection),
        PN_SCHEME_PROCEDURE("insert-position", insert_position),
        PN_SCHEME_PROCEDURE("player-start-position", player_start_position),
        PN_SCHEME_PROCEDURE("cursor-position", cursor_position),
        PN_SCHEME_PROCEDURE("cursor-channels", cursor_channels),
        PN_SCHEME_PROCEDURE("set-cursor-position", set_cursor_position),
        PN_SCHEME_PROCEDURE("set-cursor-channels", set_cursor_channels),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
