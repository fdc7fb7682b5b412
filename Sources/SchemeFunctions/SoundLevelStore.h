#pragma once
// Sound-level records handed to the scripts by number. Native code cannot make
// the scripts' wrapper object of a record itself, so it stores the record,
// asks the scripts' "get-sound-level-analyze" for the object under that key,
// and releases the key again (ToSCM). Keys run 1, 2, 3 ... and are not reused.
// Store, release and get may run on any thread.

#include "Effects/SoundLevel.h"
#include "Utils/GuileUtils/SchemeClasses.h"

namespace PN {

// Stores a copy (sharing the levels); returns its key.
int store_sound_level_analyze(const sound_level_analyze& record);
// Removes the key's record; an unknown key is reported as a failed assertion.
void release_sound_level_analyze(int key);
// A copy of the key's record, which stays stored. An unknown key is reported
// as a failed assertion and gives (and from then on holds) an empty record.
sound_level_analyze get_sound_level_analyze(int key);

// The scripts' object for a record (Guile mode, main thread): what
// "get-sound-level-analyze" returns for it, or the unspecified value when
// that call fails.
SCM ToSCM(const sound_level_analyze& record);

SchemeTypeRecord* SoundLevelAnalyzeTypeRecord();

} // namespace PN

PN_SCHEME_CLASS(PN::sound_level_analyze, "sound_level_analyze", ::PN::SoundLevelAnalyzeTypeRecord());
