// The analyses of corvel-primitive: per-channel statistics and sound levels,
// on the calling thread or as background tasks with an observer; the
// background_task handle; the numbered store of sound-level records; the pitch
// of a node and the ID3v1 genre names.

#include "SchemeFunctions/AnalysisProcedures.h"

#include "Effects/NoteIdentification.h"
#include "SchemeFunctions/AnalysisTasks.h"
#include "SchemeFunctions/BackgroundTaskClass.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/SoundLevelStore.h"

#include <libguile.h>
#include <taglib/id3v1genres.h>

namespace PN {

SchemeTypeRecord* BackgroundTaskTypeRecord()
{
    // The lookup runs on the first call only; its result is kept for the rest of the run.
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_background_task");
    return record;
}

SchemeTypeRecord* CancelableTaskPtrTypeRecord()
{
    // Kept from the first call, like the record above, but for the shared pointer to a task rather
    // than for the handle that wraps it.
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_boost__shared_ptrT_CancelableTask_t");
    return record;
}

namespace {

// Without a progress callback the analysis cannot be interrupted. A node
// without channels has no samples to read.
SCM analyze_peaks(const sound_effect& node, bool peaksOnly)
{
    if (node.Get()->ChannelCount() <= 0)
        return AnalysisToSCM({});
    return AnalysisToSCM(AnalyzeSound(node.Get(), {}, peaksOnly));
}

// The one-argument form of "analyze": the full statistics, not the peaks alone.
SCM analyze_node(const sound_effect& node)
{
    return analyze_peaks(node, false);
}

// Makes a handle for a task that exists already, whereas the start functions below create the task
// as well.
background_task new_background_task(const CancelableTaskPtr& task)
{
    return background_task(task);
}

void background_task_cancel_task(Self<background_task> handle)
{
    // What a cancel achieves depends on the task: AnalyzeTask can end early through its progress
    // callback, SoundLevelTask runs to its end.
    handle->cancel_task();
}

background_task start_analyzing_peaks(const sound_effect& node, SCM observer, bool peaksOnly)
{
    // The new task goes straight into the shared pointer that owns it. Its constructor calls
    // Start, so the script has no separate step to take once it holds the handle.
    return background_task(CancelableTaskPtr(new AnalyzeTask(observer, node, peaksOnly)));
}

background_task start_analyzing(const sound_effect& node, SCM observer)
{
    return start_analyzing_peaks(node, observer, false);
}

SCM identify_note(const sound_effect& node)
{
    double frequency = 0;
    int note = 0;
    // Both outputs count only when this succeeds; otherwise the script gets #f instead of a pair
    // of zeros.
    if (!IdentifyNote(node.Get(), frequency, note))
        return SCM_BOOL_F;
    return scm_cons(scm_from_double(frequency), scm_from_int(note));
}

SCM genre_list()
{
    // The genres come in the order of their ID3v1 numbers, and the list must keep it, so that a
    // genre's position is its number.
    const TagLib::StringList names = TagLib::ID3v1::genreList();
    SCM list = SCM_EOL;
    // Consing puts each name in front: Blues (0), then Classic Rock (1), gives (Classic Rock,
    // Blues). to8Bit(true) yields UTF-8, as the Scheme conversion expects.
    for (const TagLib::String& name : names)
        list = scm_cons(scm_from_utf8_string(name.to8Bit(true).c_str()), list);
    // Puts the names back in order, reusing the pairs; nothing else refers to them yet.
    return scm_reverse_x(list, SCM_EOL);
}

sound_level_analyze new_sound_level_analyze()
{
    return sound_level_analyze();
}

background_task start_analyzing_sound_level(const sound_effect& node, SCM observer)
{
    return background_task(CancelableTaskPtr(new SoundLevelTask(observer, node)));
}

sound_level_analyze analyze_sound_level(const sound_effect& node)
{
    // Stays as made when the node has no channels; sound_level_threshold then answers 0 dB for it.
    sound_level_analyze record;
    if (node.Get()->ChannelCount() > 0)
        AnalyzeSoundLevel(node.Get()->MakeSoundData(false), record, {});
    return record;
}

// A record without levels (made empty, or never filled) proposes 0 dB.
double sound_level_threshold(const sound_level_analyze& record)
{
    return record.levels ? SoundLevelThreshold(record) : 0.0;
}

} // namespace

void RegisterAnalysisSchemeProcedures()
{
    // Each of the two dispatchers puts a pair of overloads under one Scheme name, with and without
    // the peaksOnly flag.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_DISPATCHER("analyze", "analyze", &analyze_node, &analyze_peaks),
        PN_SCHEME_PROCEDURE("new-background-task", new_background_task),
        PN_SCHEME_PROCEDURE("background-task-cancel-task", background_task_cancel_task),
        PN_SCHEME_CLASS_PROCEDURES("background-task", background_task),
        PN_SCHEME_DISPATCHER("start-analyzing", "start_analyzing", &start_analyzing, &start_analyzing_peaks),
        PN_SCHEME_PROCEDURE("identify-note", identify_note),
        PN_SCHEME_PROCEDURE("genre-list", genre_list),
        PN_SCHEME_PROCEDURE("new-sound-level-analyze", new_sound_level_analyze),
        PN_SCHEME_CLASS_PROCEDURES("sound-level-analyze", sound_level_analyze),
        PN_SCHEME_PROCEDURE("store-sound-level-analyze", store_sound_level_analyze),
        PN_SCHEME_PROCEDURE("release-sound-level-analyze", release_sound_level_analyze),
        PN_SCHEME_PROCEDURE("get-sound-level-analyze", get_sound_level_analyze),
        PN_SCHEME_PROCEDURE("start-analyzing-sound-level", start_analyzing_sound_level),
        PN_SCHEME_PROCEDURE("analyze-sound-level", analyze_sound_level),
        PN_SCHEME_PROCEDURE("sound-level-threshold", sound_level_threshold),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
