// The JSON readers on any text: the strict parser and the lenient fallback
// (chosen by the first byte), and writing back what either accepted.
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"
#include "Utils/Logging.h"

#include <exception>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    PN::Serial::Value value;
    try {
        if (data[0] & 1)
            PN::Serial::ParseLenient(text, value);
        else
            PN::Serial::Parse(text, value);
    } catch (const std::exception&) {
        return 0;
    }
    // What was accepted writes and reads back as the same value.
    std::ostringstream written;
    PN::Serial::Write(value, written);
    PN::Serial::Value again;
    PN::Serial::Parse(written.str(), again);
    if (!(again == value))
        __builtin_trap();
    return 0;
}
