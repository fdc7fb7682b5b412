// The Open panel's preview on the test's own JACK server: with auto-play on,
// the file selected in the panel plays (a recording of the player's output
// holds the tone) and stops when the panel closes (a later one is silent).

#include "AudioHardware/DeviceList.h"
#include "AudioIO/AudioHW.h"
#include "AudioIO/PlayerHardware.h"
#include "Engine/support/EngineOnJack.h"
#include "Support/RunTool.h"
#include "Support/ToolkitPump.h"
#include "WinInterface/OpenPanel.h"
#include "WinInterface/Panels/support/PanelDriver.h"
#include "WinInterface/Panels/support/PanelFixture.h"

#include <wx/filedlg.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

namespace AudioHW = PN::AudioHW;

class Preview : public PNTest::PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        ASSERT_TRUE(PNTest::EngineJackServer().Running()) << "jackd did not start";
        const std::string identifier = "JACK Audio Connection Kit / io / system";
        ASSERT_TRUE(PN::FindAudioDevice(identifier, false).IsValid());
        AudioHW::Configure(identifier, identifier, 256, true);
        AudioHW::SetSampleRate(PNTest::kJackRate);
        AudioHW::SetChannelMaps({{identifier, {0}}}, {{identifier, {0, 1}}});
        AudioHW::Apply(true, true);
        PN::PlayerHardware hw;
        hw.preferredBufferSize = [] { return 256L; };
        PN::SetPlayerHardware(hw);
    }
    void TearDown() override
    {
        PanelTest::TearDown();
        AudioHW::SyncRunningState(true);
        PN::SetPlayerHardware({});
    }

    // The output ports of clients other than the server's own.
    static std::vector<std::string> PlayerPorts()
    {
        std::vector<std::string> ports;
        for (const std::string& port : PNTest::EngineJackServer().Ports())
            if (port.rfind("system:", 0) != 0 && port.find("out") != std::string::npos)
                ports.push_back(port);
        return ports;
    }

    // sox's report of a recording's RMS level (on its standard error).
    static double RMS(const std::string& path)
    {
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        const PNTest::ToolResult level = PNTest::RunToolWith({"sox", path, "-n", "stat"}, options);
        const size_t at = level.out.find("RMS     amplitude:");
        EXPECT_NE(at, std::string::npos) << level.out;
        return at == std::string::npos ? -1 : std::stod(level.out.substr(at + 18));
    }

    PNTest::PanelDriver driver_;
};

TEST_F(Preview, AutoPlayPlaysTheSelectedFileUntilThePanelCloses)
{
    const std::string folder = folder_ + "/one";
    mkdir(folder.c_str(), 0700);
    const std::string file = folder + "/tone.wav";
    ASSERT_EQ(PNTest::RunTool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "20", "sine", "441",
                               "vol", "0.5"})
                  .exitCode,
              0);
    scheme_.SetReply("auto-play-selected-files", "#t");
    const std::string recording = folder_ + "/heard.wav";
    std::vector<std::string> playing;
    driver_.Next({[&](wxFileDialog& dialog) {
                      if (PNTest::CurrentFolder(dialog) != folder) {
                          PNTest::SetCurrentFolder(dialog, folder);
                          return false;
                      }
                      if (PNTest::SelectedCount(dialog) != 1)
                          PNTest::SelectAll(dialog);
                      playing = PlayerPorts();
                      return !playing.empty();
                  },
                  [&](wxFileDialog&) {
                      PNTest::RunTool({"jack_rec", "-f", recording, "-d", "1", "-b", "16", playing.front()});
                      return wxID_CANCEL;
                  }});
    PN::RunOpenDialog();
    ASSERT_FALSE(playing.empty()) << "nothing played while the panel was open";
    EXPECT_GT(RMS(recording), 0.1) << "the tone plays while the panel is open";
    // The output stays registered; it carries nothing once the panel has gone.
    const std::string after = folder_ + "/after.wav";
    if (PNTest::RunTool({"jack_rec", "-f", after, "-d", "1", "-b", "16", playing.front()}).exitCode == 0)
        EXPECT_LT(RMS(after), 0.001) << "the preview stops with the panel";
}

} // namespace
