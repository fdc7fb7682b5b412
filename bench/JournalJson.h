#pragma once
// The JSON document the JSON benchmarks read: an array of journal-like
// entries with strings, integers, reals and a selection each (about 125 bytes
// an entry).

#include <ostream>

namespace PNBench {

inline void WriteJournalEntries(std::ostream& out, int count)
{
    out << "[";
    for (int i = 0; i < count; ++i) {
        out << (i ? "," : "") << "{\"action\":\"add-effect\",\"document\":" << i % 7 << ",\"gain\":" << 0.5 + i * 0.001
            << ",\"id\":" << 1000000 + i << ",\"name\":\"Amplify \\u00e9 " << i << "\",\"sel\":[[[" << i * 10 << ","
            << i * 10 + 5 << "]],[]],\"tags\":[\"a\",\"b\",\"c\"]}";
    }
    out << "]";
}

} // namespace PNBench
