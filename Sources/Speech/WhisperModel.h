#pragma once
// What the Whisper recognisers share: model ids and their files, the way a
// whisper.cpp context is made (token-level DTW times with the alignment heads
// of the model's size), and the hook that routes whisper.cpp's log into ours.
//
// A model id is "whisper-" and a short name ("whisper-base.en"); its file is
// "ggml-<short name>.bin" in the per-user Whisper folder.

#include <string>

struct whisper_context;
struct whisper_full_params;

namespace PN {

struct WhisperLibrary;

// The id without "whisper-" when it begins so and is longer; else the whole id.
std::string WhisperShortName(const std::string& model);
// AppSupportFolder() + "/Peltrane/Whisper"
std::string WhisperModelsFolder();
std::string WhisperModelFile(const std::string& model);
// "ggml-silero-v6.2.0.bin" beside the executable. Nothing ships or downloads
// it: whisper.cpp is given the path as it is and decides what a missing file means.
std::string WhisperVadModelFile();

// The alignment-heads preset (whisper_alignment_heads_preset) of a short
// name; -1 for a name without one, which keeps the library's default.
int WhisperAlignmentHeadsPreset(const std::string& shortName);

// A context for the model's file; null when the file cannot be loaded.
whisper_context* CreateWhisperContext(const WhisperLibrary& whisper, const std::string& model);

// Greedy decoding with one word per segment and token times, in `language`
// ("auto" when empty; the text must outlive the parameters), without progress
// printing: what both recognisers build their own settings on.
whisper_full_params WordTimedParams(const WhisperLibrary& whisper, const std::string& language);

// Routes whisper.cpp's log into ours as "[whisper] " lines; the first call of
// the process installs it, later calls do nothing. Any thread.
void InstallWhisperLogHook(const WhisperLibrary& whisper);

} // namespace PN
