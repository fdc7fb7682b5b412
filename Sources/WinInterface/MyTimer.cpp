/*
 * Passes each tick of a wxTimer to the engine and counts the timers that exist.
 */
#include "WinInterface/MyTimer.h"

#include "Engine/WaveViewEngine.h"

namespace PN {

namespace {
int gLive = 0; // main thread only
}

MyTimer::MyTimer(WaveViewEngine* engine) : engine_(engine) { ++gLive; }

MyTimer::~MyTimer()
{
    Stop();
    --gLive;
}

void MyTimer::Notify() { engine_->RunTimers(); }

int MyTimer::LiveCount() { return gLive; }

} // namespace PN
