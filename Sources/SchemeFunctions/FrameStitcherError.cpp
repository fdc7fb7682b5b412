/*
 * Holds one process-wide text behind a mutex: a reader gets the latest non-empty text recorded, or
 * an empty string before any record or after a clear.
 */
#include "SchemeFunctions/FrameStitcherError.h"

#include <mutex>

namespace PN {
namespace {

std::mutex gMutex;
std::string gText; // guarded by gMutex

} // namespace

std::string LastFrameStitcherError()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gText;
}

void RecordFrameStitcherError(const std::string& text)
{
    if (text.empty())
        return;
    std::lock_guard<std::mutex> lock(gMutex);
    gText = text;
}

void ClearLastFrameStitcherError()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gText.clear();
}

} // namespace PN
