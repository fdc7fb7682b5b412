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

// How the files are read (copied or in place) is Effects/FileReading.h's
// choice, which the program's start-up makes.

} // namespace PN
