#pragma once
// PortAudio as the program calls it: through the jumps of PN_PortAudio,
// which open the library at the first call (cmake/PeltraneLazyLibrary.cmake).
#include <portaudio.h>

#include "PortAudioRenames.h"
