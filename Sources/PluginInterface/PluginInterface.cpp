/*
 * Keeps the process-wide count of live plug-in instances: the base constructor raises it, the
 * destructor lowers it, and both log the new value.
 */
#include "PluginInterface/PluginInterface.h"

#include "Utils/Logging.h"

namespace PN {

std::atomic<std::int32_t> liveInstanceCount{0};

PluginInterface::PluginInterface()
{
    const std::int32_t count = ++liveInstanceCount;
    PN_LOG_VERBOSE << "Live plugin instances: " << count << " (+1)";
}

PluginInterface::~PluginInterface()
{
    const std::int32_t count = --liveInstanceCount;
    PN_LOG_VERBOSE << "Live plugin instances: " << count << " (-1)";
}

} // namespace PN
