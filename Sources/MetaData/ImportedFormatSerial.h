#pragma once
// Saved forms: the imported format of an edit node, and the full form of the
// common tags that a saved imported format may hold under "metadata".

#include "MetaData/ImportedFormat.h"
#include "Utils/Serial.h"

namespace PN {

// "bit-depth", "floating-point", "codec", "frame-rate", "is-movie". The tags
// are not written (an edit node saves their differences apart).
void ImportedFormatToSerial(Serial::MyValue v, const ImportedFormat& format);
// The first four are required ("key not present in MyValue"); "is-movie" and
// "metadata" are read when present; vbr, joint stereo and bit rate keep their
// values.
void ImportedFormatFromSerial(Serial::MyConstValue v, ImportedFormat& format);

// The six texts (when not empty) and "track", "track-count" (when not 0).
void ToValue(Serial::MyValue v, const MetaData& metadata);
// A default MetaData with the value's common members applied.
void FromValue(Serial::MyConstValue v, MetaData& metadata);

} // namespace PN
