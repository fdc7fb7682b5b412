#pragma once
// Start-up registration of every concrete audio format; safe to call again.

namespace PN {

void RegisterFileFormats();

} // namespace PN
