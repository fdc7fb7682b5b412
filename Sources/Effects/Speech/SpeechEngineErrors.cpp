/*
 * Logs the engine's own message, then throws an error that names the failed step with one fixed
 * code.
 */
#include "Effects/Speech/SpeechEngineErrors.h"

#include "Effects/Speech/SapiResult.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "Utils/Logging.h"

#include <stdexcept>

namespace PN {

void ThrowEngineFailure(const std::string& label, const ESpeak::ESpeakError& error)
{
    PN_LOG_ERROR << "espeak-ng: " << error.what();
    throw std::runtime_error(HRFailureText(label, kHRFail));
}

} // namespace PN
