#pragma once
// Choosing a sample rate at which a device can actually be opened.

#include <functional>

namespace PN {

// The rate to ask of PortAudio for a device (PortAudio index) and direction:
// the request when the device takes it (or when the device is unknown), else
// the smallest supported standard rate at or above it, else the largest
// supported one below it, else the request unchanged.
double ChooseSampleRate(int deviceIndex, bool isInput, double requestedRate);

// The same choice with the device's default rate and its answer to "is this rate
// refused?" given directly.
double ChooseSampleRateFrom(double requestedRate, double defaultRate,
                            const std::function<bool(double rate)>& refusesRate);

} // namespace PN
