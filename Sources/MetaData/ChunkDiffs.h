#pragma once
// Saved differences of the bext fields and the sound-library records against
// the tags an edit node inherits (the "bwf" and "sm" objects of a saved
// tag difference). Only named fields take part: the bext time reference and
// records with keys outside the table are never saved.

#include "MetaData/BextChunk.h"
#include "MetaData/SNDMRecords.h"
#include "Utils/Serial.h"

namespace PN {

// Writes "bwf" / <field> for every text field that differs from the base.
void SerializeBextDiff(const BextChunk& chunk, Serial::MyValue out, const BextChunk& base);
// Applies "bwf"; true when the value holds it.
bool DeserializeBextDiff(BextChunk& chunk, Serial::MyConstValue value);

// Writes "sm" / <name> for every named record whose text differs from the
// base's first record with that key (absent counts as empty).
void SerializeSNDMDiff(const SNDMRecords& records, Serial::MyValue out, const SNDMRecords& base);
// Applies "sm" in table order (an empty text is stored too); true when the
// value holds it.
bool DeserializeSNDMDiff(SNDMRecords& records, Serial::MyConstValue value);

} // namespace PN
