/*
 * Turns plug-in probe records into Guile association lists by pairing each field with a symbol and
 * passing the pairs to ListToSCM in order.
 */
#include "AudioUnitHost/VSTEffectInfoSCM.h"

#include <utility>

#include "AudioUnitHost/VSTPluginScanner.h"
#include "Utils/GuileUtils/Conversions.h"

namespace PN {

namespace {

std::pair<GuileSymbol, std::string> Entry(const char* key, const std::string& value)
{
    return {GuileSymbol(key), value};
}

} // namespace

SCM ToSCM(const VST3EffectInfo& info)
{
    return ListToSCM(Entry("path", info.path), Entry("vendor", info.vendor), Entry("name", info.name),
                     Entry("id", info.id), Entry("version", info.version), Entry("categories", info.categories));
}

SCM ToSCM(const VST2EffectInfo& info)
{
    // The id is paired as an int instead of going through Entry, which would make it a string.
    return ListToSCM(Entry("path", info.path), Entry("vendor", info.vendor), Entry("name", info.name),
                     std::pair<GuileSymbol, int>{GuileSymbol("id"), info.id});
}

} // namespace PN
