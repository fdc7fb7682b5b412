#pragma once
// The toolkit's image readers and writers that the program uses.

namespace PN {

// Registers the toolkit's PNG reader and writer unless it has one. Call on
// the main thread. The toolkit deletes its handlers only in its own clean-up,
// which a program that ends with exit() never reaches; the handler is held
// here as well, so it stays owned for the whole life of the process instead
// of being lost when the toolkit's list goes at exit.
void EnsurePNGHandler();

} // namespace PN
