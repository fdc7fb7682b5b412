#pragma once
// The scripts' procedures that write nodes into files and reach a document's
// linked movie.

namespace PN {

// Saving tasks ("sound-effect-start-saving-task", "new-effect-saving-task",
// the effect_saving_task class) and the exports the scripts wait for
// ("sound-effect-export-sound", "sound-effect-export-video",
// "sound-effect-export-waveform").
void RegisterSavingSchemeProcedures();

// A document's text-script and video windows ("show-text-script",
// "open-video-file", ...), its linked movie ("link-video-file",
// "original-movie-path", "has-video-linked", "video-transcode",
// "get-video-codec") and the last frame-stitcher message.
void RegisterMovieSchemeProcedures();

} // namespace PN
