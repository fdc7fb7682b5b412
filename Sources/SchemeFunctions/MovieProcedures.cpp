// A document's linked movie for the scripts: linking a file, its path, the
// transcode choice, the video codec, and the last frame-stitcher message.
// A number that names no document does nothing and answers #f; a movie that
// cannot be opened or read raises "pn-error" with the reason, and a failed
// link leaves the earlier movie linked.

#include "Engine/WaveViewEngine.h"
#include "FileFormats/Video/MovieExport.h"
#include "SchemeFunctions/EngineLookup.h"
#include "SchemeFunctions/FrameStitcherError.h"
#include "SchemeFunctions/SavingProcedures.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <libguile.h>

namespace PN {
namespace {

SCM TextOrFalse(const std::string& text)
{
    return text.empty() ? SCM_BOOL_F : ToSCM(text);
}

SCM original_movie_path(int document)
{
    WaveViewEngine* engine = EngineForNumber(document);
    return engine ? TextOrFalse(engine->LinkedVideoPath()) : SCM_BOOL_F;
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
    return TextOrFalse(LastFrameStitcherError());
}

void clear_last_frame_stitcher_error()
{
    ClearLastFrameStitcherError();
}

} // namespace

void RegisterMovieSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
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
