// The audio back ends of the AudioHardware tests, built into these tests as well.
#include "AudioHardware/support/AudioTestEnv.cpp"
