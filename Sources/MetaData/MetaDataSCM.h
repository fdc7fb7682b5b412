#pragma once
// Tags in the scripts: an association list of symbols to values.
//
//   ((title . "…") (album . "…") (artist . "…") (year . "…") (genre . "…")
//    (comments . "…") (track . 3) (track-count . 12) (artwork . <image>)
//    (bwf (description . "…") …) (sound-miner (rating . "5") …))
//
// Only fields that are set appear. A text is cleared with "", a track number
// with 0; an absent key leaves its field alone. MetaData::UpdateFromSCM
// applies such a list.

#include "MetaData/MetaData.h"
#include "Utils/GuileUtils/GuileSymbol.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <utility>
#include <vector>

namespace PN {

using SCMItems = std::vector<std::pair<GuileSymbol, SCM>>;

SCM MetaDataToSCM(const MetaData& metadata);

// '() for an empty chunk or no non-empty field; else the one-element list
// ((bwf (name . text) …)).
SCM BextToSCM(const BextChunk& chunk);
// Applies the first "bwf" item; true when a field changed.
bool BextFromSCM(BextChunk& chunk, const SCMItems& items);

// '() when no record has a known key; else ((sound-miner (name . text) …)).
SCM SNDMRecordsToSCM(const SNDMRecords& records);
// Applies the first "sound-miner" item; true when a record changed. An empty
// text never creates a record but does empty one.
bool SNDMRecordsFromSCM(SNDMRecords& records, const SCMItems& items);

} // namespace PN
