#include "Utils/EnsembleT.h"

namespace PN {

// The one instance the program uses, compiled once here.
template class EnsembleT<SampleTime>;

} // namespace PN
