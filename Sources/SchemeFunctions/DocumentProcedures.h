#pragma once
// The scripts' hold on one open document, by number: transport, recording,
// undo and redo, the current node, selection, cursor, visible area and
// vertical zoom; and the process-wide display and metering settings.

namespace PN {

void RegisterDocumentSchemeProcedures();

} // namespace PN
