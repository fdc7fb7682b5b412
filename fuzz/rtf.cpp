// The rich-text reader on any bytes: it either refuses them with its own
// error or gives runs that cover its text exactly, in order.
#include "Utils/RtfReader.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PN::RtfDocument doc;
    try {
        doc = PN::ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const PN::RtfError&) {
        return 0;
    }
    size_t next = 0;
    for (const PN::RtfRun& run : doc.runs) {
        if (run.start != next || run.length == 0)
            __builtin_trap();
        next = run.start + run.length;
    }
    if (next != doc.text.size())
        __builtin_trap();
    return 0;
}
