#include "SoundFile/ReadDamage.h"

#include "Utils/Logging.h"

#include <iostream>
#include <mutex>

namespace PN {
namespace {

std::mutex damageHookMutex;
ReadDamageHook damageHook; // guarded by damageHookMutex

} // namespace

void SetReadDamageHook(ReadDamageHook hook)
{
    std::lock_guard<std::mutex> lock(damageHookMutex);
    damageHook = std::move(hook);
}

void ReportReadDamage(const std::string& path, const std::string& text)
{
    ReadDamageHook hook;
    {
        std::lock_guard<std::mutex> lock(damageHookMutex);
        hook = damageHook;
    }
    if (hook) {
        PN_LOG_WARN << path << ": " << text;
        hook(path, text);
        return;
    }
    // A script's or batch's user reads the standard error, where the log
    // goes too: one plain line, written at once so that the lines of two
    // reading threads do not interleave.
    std::cerr << ("warning: " + path + ": " + text + "\n") << std::flush;
}

} // namespace PN
