/*
 * Keeps one reader function and one writer function for the whole process, both guarded by a
 * single mutex. A setter moves the new function in under the lock. A getter returns a copy made
 * under it, so the caller runs that copy without holding the lock.
 */
#include "SoundFile/MP4MetaDataHooks.h"

#include <mutex>

namespace PN {
namespace {

struct Hooks {
    std::mutex mutex;
    MP4MetaDataReader reader;
    MP4MetaDataWriter writer;
};

Hooks& TheHooks()
{
    static Hooks* hooks = new Hooks; // exports may run on threads until the process ends
    return *hooks;
}

} // namespace

void SetMP4MetaDataReader(MP4MetaDataReader reader)
{
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    TheHooks().reader = std::move(reader);
}

void SetMP4MetaDataWriter(MP4MetaDataWriter writer)
{
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    TheHooks().writer = std::move(writer);
}

MP4MetaDataReader InstalledMP4MetaDataReader()
{
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    return TheHooks().reader;
}

MP4MetaDataWriter InstalledMP4MetaDataWriter()
{
    std::lock_guard<std::mutex> lock(TheHooks().mutex);
    return TheHooks().writer;
}

} // namespace PN
