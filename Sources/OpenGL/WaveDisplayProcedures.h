#pragma once
// The scripts' procedures on the waveform views' process-wide display values:
// the cursor width and the ruler font.

namespace PN {

// Adds them to the corvel-primitive procedures (once; later calls do nothing).
void RegisterWaveDisplaySchemeProcedures();

} // namespace PN
