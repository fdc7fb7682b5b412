#pragma once
// Several audio files opened or dropped at once: each in its own window, or
// combined by the scripts into one new document (channels merged, files
// appended, or appended with a marker at each join). Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PN {

// Stored as a 32-bit integer; there is no value 1.
enum class MultiFileBehavior : int32_t { Individual = 0, Merge = 2, Append = 3, AppendMark = 4 };

// "individual", "merge", "append" or "append-mark".
const char* MultiFileBehaviorKey(MultiFileBehavior behavior);
// Any other key gives individual.
MultiFileBehavior MultiFileBehaviorFromKey(const std::string& key);

// The "multi-file-behavior" preference; individual when unset or unknown.
MultiFileBehavior MultiFileBehaviorPref();
// The scripts' question; empty when the user cancelled.
std::optional<MultiFileBehavior> AskMultiFileBehavior();

// Combines two or more files into one new untitled document for merge and the
// appends; otherwise opens each file as its own document, in order.
void OpenFilesWithBehavior(const std::vector<std::string>& paths, MultiFileBehavior behavior);
// The audio files of one drop, after the drop has ended: the preference's
// behaviour, or the scripts' answer for this drop alone when `ask` is set.
void OpenDroppedAudioFiles(const std::vector<std::string>& paths, bool ask);

// Texts the scripts open beside a document rather than as sound.
bool IsTextScriptFile(const std::string& path);

} // namespace PN
