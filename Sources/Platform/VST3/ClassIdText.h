#pragma once
// The text form of a VST3 class id that component lists, probe records and
// recipes carry: the sixteen bytes in stored order as 32 upper-case hex digits
// (on Linux the id's words are already big-endian, so nothing is swapped).

#include <string>

namespace VST3 {

std::string ClassIdText(const char* sixteenBytes);

} // namespace VST3
