#pragma once
// The scripts' procedures that measure edit nodes.

namespace PN {

// Background tasks and the analyses built on them: "analyze",
// "start-analyzing", the background_task class, the sound levels and their
// numbered store, "identify-note" and "genre-list".
void RegisterAnalysisSchemeProcedures();

// The procedures that look at a node's samples: zero crossings, transients,
// trimming, sample values, silences and jumps.
void RegisterSampleAnalysisSchemeProcedures();

} // namespace PN
