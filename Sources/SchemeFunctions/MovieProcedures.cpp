// A document's movie and written script for the scripts: the text-script and
// video windows, linking a movie file, its path, the transcode choice, the
// video codec, and the last frame-stitcher message. A number that names no
// document does nothing and answers #f; a movie that cannot be opened or read
// raises "pn-error" with the reason, leaving no window behind, and a failed
// link leaves the earlier movie linked.
//
// The windows are kept under the number exactly as the script gave it (0
// included): the procedures that find an open window ask with that number
// and never turn 0 into the current document's.

#include "Engine/DocumentWindowHooks.h"
#include "Engine/WaveViewEngine.h"
#include "FileFormats/Video/MovieExport.h"
#include "SchemeFunctions/EngineLookup.h"
#include "SchemeFunctions/FrameStitcherError.h"
#include "SchemeFunctions/SavingProcedures.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Win/TextScriptWindow.h"
#include "Win/VideoWindow.h"

#include <libguile.h>

namespace PN {
namespace {

SCM MovieTextOrFalse(const std::string& text)
{
    return text.empty() ? SCM_BOOL_F : ToSCM(text);
}

// The string is the script file's path; an empty one takes the clipboard.
void show_text_script(int document, const char* path)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        TextScriptOpen(document, path, engine);
}

void show_text_script_from_clipboard(int document)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        TextScriptOpenFromClipboard(document, engine);
}

bool is_text_script_open(int document)
{
    return IsTextScriptOpen(document);
}

void focus_text_script(int document)
{
    FocusTextScript(document);
}

void open_video_file(int document, const char* path)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        OpenVideoWindow(document, path, engine);
}

void close_video_file(int document)
{
    CloseVideoWindow(document);
}

bool is_video_file_open(int document)
{
    return IsVideoWindowOpen(document);
}

void video_set_transcode(int document, bool transcode)
{
    SetVideoTranscode(document, transcode);
}

SCM original_movie_path(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine ? MovieTextOrFalse(engine->LinkedVideoPath()) : SCM_BOOL_F;
}

void link_video_file(int document, const char* path)
{
    if (WaveViewEngine* engine = EngineForNumber(document))
        engine->LinkVideoFile(path);
}

bool has_video_linked(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine && engine->HasVideoLinked();
}

bool video_transcode(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine && engine->GetTranscodeVideo();
}

// Probed through a descriptor of its own, so that the engine's stays where it is.
SCM get_video_codec(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    if (!engine)
        return SCM_BOOL_F;
    std::string name, longName;
    if (!FindVideoCodec(engine->DupVideoFD(), name, longName))
        return SCM_BOOL_F;
    return scm_cons(ToSCM(name), ToSCM(longName));
}

SCM last_frame_stitcher_error()
{
    return MovieTextOrFalse(LastFrameStitcherError());
}

void clear_last_frame_stitcher_error()
{
    ClearLastFrameStitcherError();
}

} // namespace

void RegisterMovieSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("show-text-script", show_text_script),
        PN_SCHEME_PROCEDURE("show-text-script-from-clipboard", show_text_script_from_clipboard),
        PN_SCHEME_PROCEDURE("is-text-script-open", is_text_script_open),
        PN_SCHEME_PROCEDURE("focus-text-script", focus_text_script),
        PN_SCHEME_PROCEDURE("open-video-file", open_video_file),
        PN_SCHEME_PROCEDURE("close-video-file", close_video_file),
        PN_SCHEME_PROCEDURE("is-video-file-open", is_video_file_open),
        PN_SCHEME_PROCEDURE("video-set-transcode", video_set_transcode),
        PN_SCHEME_PROCEDURE("original-movie-path", original_movie_path),
        PN_SCHEME_PROCEDURE("link-video-file", link_video_file),
        PN_SCHEME_PROCEDURE("has-video-linked", has_video_linked),
        PN_SCHEME_PROCEDURE("video-transcode", video_transcode),
        PN_SCHEME_PROCEDURE("get-video-codec", get_video_codec),
        PN_SCHEME_PROCEDURE("last-frame-stitcher-error", last_frame_stitcher_error),
        PN_SCHEME_PROCEDURE("clear-last-frame-stitcher-error", clear_last_frame_stitcher_error),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
