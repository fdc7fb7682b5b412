// A saved edit node restored through the registry from any JSON value, with
// up to three rebuilt dependencies (the input's first byte says how many).
#include "EffectStack/EffectRegistry.h"
#include "EffectStack/NullEffect.h"
#include "Utils/Logging.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <boost/make_shared.hpp>

#include <exception>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);
    (void)quiet;
    if (size < 1)
        return 0;
    PN::Serial::Value saved;
    try {
        PN::Serial::ParseLenient(std::string(reinterpret_cast<const char*>(data + 1), size - 1), saved);
    } catch (const std::exception&) {
        return 0;
    }
    std::vector<PN::SoundEffectPtr> dependencies;
    for (int i = 0; i < (data[0] & 3); ++i)
        dependencies.push_back(boost::make_shared<PN::NullEffect>(1 + i, 48000.0));
    try {
        if (PN::SoundEffectPtr node = PN::DeserializeEffect(PN::Serial::MyConstValue(saved), dependencies)) {
            PN::Serial::Value again;
            node->Serialize(PN::Serial::MyValue(again));
        }
    } catch (const std::exception&) {
    }
    return 0;
}
