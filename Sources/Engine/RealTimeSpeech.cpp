/*
 * Holds the installed provider in one shared slot that the setter replaces and the queries read.
 */
#include "Engine/RealTimeSpeech.h"

namespace PN {

namespace {
std::shared_ptr<RealTimeSpeechProvider>& Provider()
{
    // Constructed on first call, so other files' static initialisers can already use it.
    static std::shared_ptr<RealTimeSpeechProvider> provider;
    return provider;
}
} // namespace

void SetRealTimeSpeechProvider(std::shared_ptr<RealTimeSpeechProvider> provider) { Provider() = std::move(provider); }

std::shared_ptr<RealTimeSpeechProvider> GetRealTimeSpeechProvider() { return Provider(); }

bool CanRecognizeInRealTime(const std::string& model)
{
    // The pointer test comes first, so an empty slot is never dereferenced.
    return Provider() && Provider()->CanRecognizeInRealTime(model);
}

} // namespace PN
