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
#include <cerrno>
#include <cstring>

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

    // The RMS level of a third of a second of the port, as sox reports it
    // (on its standard error); -1 when nothing was recorded.
    static double Record(const std::string& port, const std::string& path)
    {
        if (PNTest::RunTool({"jack_rec", "-f", path, "-d", "0.3", "-b", "16", port}).exitCode != 0)
            return -1;
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        const PNTest::ToolResult level = PNTest::RunToolWith({"sox", path, "-n", "stat"}, options);
        const size_t at = level.out.find("RMS     amplitude:");
        return at == std::string::npos ? -1 : std::stod(level.out.substr(at + 18));
    }

    PNTest::PanelDriver driver_;
};

TEST_F(Preview, AutoPlayPlaysTheSelectedFileUntilThePanelCloses)
{
    const std::string folder = folder_ + "/one";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder << ": " << std::strerror(errno);
    const std::string file = folder + "/tone.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "20", "sine",
                                   "441", "vol", "0.5"}),
              "");
    scheme_.SetReply("auto-play-selected-files", "#t");
    const std::string recording = folder_ + "/heard.wav";
    bool heard = false;
    std::string port;
    driver_.Next({[&](wxFileDialog& dialog) {
                      if (PNTest::CurrentFolder(dialog) != folder) {
                          PNTest::SetCurrentFolder(dialog, folder);
                          return false;
                      }
                      if (PNTest::SelectedCount(dialog) != 1) {
                          PNTest::SelectAll(dialog);
                          return false;
                      }
                      // The preview starts on its own time: listen until it is heard.
                      const std::vector<std::string> ports = PlayerPorts();
                      if (ports.empty())
                          return false;
                      port = ports.front();
                      heard = Record(port, recording) > 0.1;
                      return heard;
                  },
                  [](wxFileDialog&) { return wxID_CANCEL; }});
    PN::RunOpenDialog();
    EXPECT_TRUE(heard) << "the tone plays while the panel is open";
    ASSERT_FALSE(port.empty());
    // The output stays registered; it falls silent once the panel has gone.
    EXPECT_TRUE(PNTest::PumpUntil([&] {
        const double level = Record(port, folder_ + "/after.wav");
        return level >= 0 && level < 0.001;
    }))
        << "the preview stops with the panel";
}

} // namespace
