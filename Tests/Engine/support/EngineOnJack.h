#pragma once
// A document engine on the test's own JACK server (dummy driver, paced in
// real time, 48 kHz): the process's audio settings point at the server's one
// device, the scripts' side records every notification, and the test main
// loop serves the player's and the processor's reports.

#include "AudioHardware/support/AudioTestEnv.h"
#include "Engine/support/SchemeRecorder.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

namespace PNTest {

constexpr double kJackRate = 48000;

// The server, started on first use and kept for the program's life.
JackDummyServer& EngineJackServer();

class EngineOnJack : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TestMainLoopScope loop_;
    SchemeRecorder scheme_;
};

} // namespace PNTest
