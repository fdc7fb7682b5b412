/*
 * Finds a rate the device accepts by asking about the request first and then about a sorted list
 * of candidates; ChooseSampleRate supplies the question as a Pa_IsFormatSupported call.
 */
#include "AudioHardware/SampleRateChoice.h"

#include "Platform/PortAudio/PortAudio.h"

#include <algorithm>
#include <array>

namespace PN {

double ChooseSampleRateFrom(double requestedRate, double defaultRate,
                            const std::function<bool(double rate)>& refusesRate)
{
    // Any answer but "invalid sample rate" keeps the request: other errors show
    // up, with their own text, when the stream is opened.
    if (!refusesRate(requestedRate))
        return requestedRate;
    std::array<double, 15> candidates = {8000,  11025, 16000,  22050,  32000,  44100,  48000,      64000,
                                         88200, 96000, 176400, 192000, 352800, 384000, defaultRate};
    // The default rate may fall anywhere among the others, and the search below needs ascending
    // order.
    std::sort(candidates.begin(), candidates.end());
    double choice = requestedRate;
    // Each accepted rate replaces the last until one reaches the request: for a refused 50000 with
    // 44100, 48000 and 96000 accepted, choice goes 44100, 48000, 96000 and the loop ends.
    for (double candidate : candidates) {
        if (refusesRate(candidate))
            continue;
        choice = candidate;
        if (candidate >= requestedRate)
            break;
    }
    return choice;
}

double ChooseSampleRate(int deviceIndex, bool isInput, double requestedRate)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(deviceIndex);
    if (!info)
        return requestedRate;
    PaStreamParameters parameters{};
    parameters.device = deviceIndex;
    // Asks with all channels of that direction, so the answer holds for the full count.
    parameters.channelCount = isInput ? info->maxInputChannels : info->maxOutputChannels;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = 0;
    parameters.hostApiSpecificStreamInfo = nullptr;
    return ChooseSampleRateFrom(requestedRate, info->defaultSampleRate, [&](double rate) {
        return Pa_IsFormatSupported(isInput ? &parameters : nullptr, isInput ? nullptr : &parameters, rate) ==
               paInvalidSampleRate;
    });
}

} // namespace PN
