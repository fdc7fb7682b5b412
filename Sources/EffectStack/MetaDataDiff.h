#pragma once
// The tags an edit node saves: only what differs from the tags it inherits
// (its first dependency's, or default tags for a node without dependencies),
// so that an unchanged node costs one null member and a picture is saved as
// the path of its image cache file, never as its bytes.
//
// Members, each present only when it differs: "title", "album", "artist",
// "year", "genre", "comments" (strings), "track", "track-count" (integers),
// "artwork" (image cache-file path, "" for no picture), "wav" with "CAL1" (the
// WAV calibration record), "bwf" (the bext text fields that differ) and "sm"
// (the SNDM records that differ, by their names) and "time-reference" (an
// integer, frames). The markers are not part of it: the node saves its own.

namespace PN {

class MetaData;

namespace Serial {
class MyValue;
class MyConstValue;
} // namespace Serial

// Writes into `out` the tags of `own` that differ from `reference`; leaves
// `out` untouched (null) when nothing differs.
void SerializeMetaDataDiff(const MetaData& own, Serial::MyValue out, const MetaData& reference);

// `out` becomes `reference` with the members of `diff` applied; it shares the
// reference's body until a member really differs. A member of the wrong type
// throws the serial type error; an unreadable artwork file throws SystemError.
void ApplyMetaDataDiff(Serial::MyConstValue diff, const MetaData& reference, MetaData& out);

} // namespace PN
