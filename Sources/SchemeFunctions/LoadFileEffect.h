#pragma once
// Sound files read into nodes for the scripts. A file that cannot be read
// raises "error-load-file"; unless quiet, the failure is also logged and the
// user is shown the error box once the current call has returned.

#include "SchemeFunctions/SoundEffectHandle.h"

#include <string>

namespace PN {

sound_effect load_file_effect(const std::string& path);
sound_effect load_file_effect_quiet(const std::string& path, bool quiet);
// With stream the file is decoded sequentially as the node is processed.
sound_effect load_file_effect_stream(const std::string& path, bool quiet, bool stream);
int get_file_channel_count(const std::string& path);

// How the files opened from now on keep their sound. Off (the editor's
// choice): every file is copied into the node's cache file in the
// background, so that a document survives its file being changed by another
// program and a session can be recovered from its caches. On (a run that
// only does a script or a batch, set by the program's start-up): a file its
// decoder reads exactly anywhere (WAV, FLAC, ...) is read where it lies,
// through the descriptor opened here, for the node's life; only its overview
// trees are built. Other files are copied as before.
void SetReadFilesInPlace(bool inPlace);

} // namespace PN
