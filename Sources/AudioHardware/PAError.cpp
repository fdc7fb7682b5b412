/*
 * Builds error texts from PortAudio result codes, then logs or throws them. ThrowPAError and
 * LogPAError share the text and differ in how they report it; both return at once for codes of 0
 * or more, because PortAudio's errors are negative and some of its calls return counts or indexes
 * on success.
 */
#include "AudioHardware/PAError.h"

#include "Utils/Logging.h"

#include "Platform/PortAudio/PortAudio.h"

#include <stdexcept>

namespace PN {

const char* HostApiTypeName(int hostApiTypeId)
{
    // The position is PortAudio's type id: 8 gives "ALSA", while the null entry at 6 gives
    // "Unknown".
    static const char* const kNames[] = {"InDevelopment", "DirectSound", "MME", "ASIO", "SoundManager",
                                         "CoreAudio", nullptr, "OSS", "ALSA", "AL", "BeOS", "WDMKS",
                                         "JACK", "WASAPI", "AudioScienceHPI"};
    if (hostApiTypeId < 0 || hostApiTypeId >= int(std::size(kNames)) || !kNames[hostApiTypeId])
        return "Unknown";
    return kNames[hostApiTypeId];
}

std::string PAErrorMessage(const std::string& callName, int errorCode)
{
    std::string message = callName + " failed: " + Pa_GetErrorText(errorCode);
    if (errorCode == paUnanticipatedHostError) {
        // Describes the most recent host error, so it is read before another PortAudio call can
        // replace it.
        const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
        if (info) {
            message += "\napi: ";
            message += HostApiTypeName(info->hostApiType);
            message += "\ncode: " + std::to_string(info->errorCode) + "\n";
            message += info->errorText ? info->errorText : "";
        }
    }
    return message;
}

void ThrowPAError(const std::string& callName, int errorCode)
{
    if (errorCode >= 0)
        return;
    const std::string message = PAErrorMessage(callName, errorCode);
    PN_LOG_ERROR << "Throwing PA error: " << message;
    throw std::runtime_error(message);
}

void LogPAError(const std::string& callName, int errorCode)
{
    if (errorCode >= 0)
        return;
    PN_LOG_ERROR << "PA error: " << PAErrorMessage(callName, errorCode);
}

} // namespace PN
