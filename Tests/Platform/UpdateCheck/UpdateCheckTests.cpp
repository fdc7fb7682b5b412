// The update checker against a loopback feed: versions in order, the last
// check time and settings kept across starts, the offer of a newer version,
// an installation that waits until the program may shut down, and updates
// whose signature does not verify never reaching the system.

#include "Platform/UpdateCheck/UpdateCheck.h"
#include "Platform/UpdateCheck/UpdateFeed.h"
#include "Platform/UpdateCheck/UpdateTransfer.h"
#include "Platform/UpdateCheck/support/SignedFeed.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"
#include "Support/ToolkitPump.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace UC = PN::UpdateCheck;

// Parts compare as numbers, so 34.10 is newer than 34.9 and 007 equals 7. A missing part counts as
// zero, which makes 1.2 equal to 1.2.0, and letters decide between 2.0b and 2.0a. The last case
// has a part larger than 64 bits can hold, which must still compare as the greater.
TEST(UpdateVersions, CompareDottedPartsNumerically)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"34.3", "34.3", 0}, {"34.10", "34.9", 1}, {"35", "34.99", 1},      {"1.2", "1.2.0", 0},
        {"1.2.1", "1.2", 1}, {"2.0b", "2.0a", 1}, {"007", "7", 0},         {"34.3", "100000000000000000000", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UC::CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the versions must turn the sign around, so each row checks both directions.
        EXPECT_EQ(UC::CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

// A loopback port that was free a moment ago: nothing listens there.
int UnansweredLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The port in the zeroed address is 0, which lets the system choose a free one. getsockname
    // then reads the choice back, and closing the socket leaves that port without a listener.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// No connection at all (no network, nobody listening) is told as such, so
// that the user looks at the network rather than at the program.
TEST(UpdateTransfer, AServerNobodyAnswersAtIsSaidToBeUnreachable)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(UnansweredLoopbackPort()) + "/feed.json";
    std::atomic<bool> stop{false};
    try {
        UC::FetchText(url, 1 << 20, stop);
        FAIL() << "a transfer from " << url << " succeeded";
    } catch (const std::runtime_error& e) {
        // Searches for the sentence within the message, so further details around it do not
        // matter.
        EXPECT_NE(std::string(e.what()).find("The server cannot be reached: check the network connection."),
                  std::string::npos)
            << e.what();
    }
}

TEST(UpdateFeed, UnreadableFeedsAreErrorsAndIncompleteItemsAreSkipped)
{
    // Empty text, a list at the top level, items that are not a list, and XML all fail as a whole,
    // unlike a single bad item.
    for (const char* text : {"", "[]", "{\"items\": 3}", "<rss/>"})
        EXPECT_THROW(UC::ParseUpdateFeed(text), std::runtime_error) << text;
    // Of the four items the first lacks a url, the second a version and the third is a bare
    // number. Only the last is kept, and its missing signature is left empty rather than being a
    // reason to skip it.
    const auto items = UC::ParseUpdateFeed(
        R"({"items": [{"version": "2"}, {"url": "http://x/a"}, 5, {"version": "3", "url": "http://x/b"}]})");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url, "http://x/b");
    EXPECT_TRUE(items[0].signature.empty());
}

class UpdateCheck : public ::testing::Test {
protected:
    // The data folder, the application's details and both callbacks are set before Init, which
    // reads the stored settings. Pointing XDG_DATA_HOME at a scratch folder keeps the tests away
    // from the user's own settings.
    void SetUp() override
    {
        setenv("XDG_DATA_HOME", home_.Path().c_str(), 1);
        feed_.InstallOpener();
        UC::SetAppDetails("Peltrane", "Peltrane", "34.3");
        UC::SetFeedURL(feed_.FeedURL());
        UC::SetPublicKey(feed_.PublicKey());
        // Counts each question, so tests can tell being asked and answering no from never being
        // asked at all.
        UC::SetCanShutdownCallback([this] {
            ++shutdownAsked_;
            return mayShutDown_.load();
        });
        UC::SetShutdownRequestCallback([this] { ++shutdownRequests_; });
        UC::Init();
    }
    // The callbacks capture this fixture, so the checker is shut down while the fixture is whole.
    // The loop then runs on to let closed windows go.
    void TearDown() override
    {
        UC::Cleanup();
        loop_->Settle();
    }

    // Closed windows wait for the toolkit's idle time to go.
    static wxWindow* Window()
    {
        for (wxWindow* window : wxTopLevelWindows)
            if (window->GetName() == UC::kWindowName && !wxTheApp->IsScheduledForDestruction(window))
                return window;
        return nullptr;
    }
    static std::string Message()
    {
        // The null check matters: without a parent, FindWindowByName would search all top-level
        // windows. With no window or no label the message is an empty string.
        wxWindow* window = Window();
        auto* text = window ? dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("message", window)) : nullptr;
        std::string label = text ? std::string(text->GetLabel().utf8_str()) : std::string();
        std::replace(label.begin(), label.end(), '\n', ' '); // the label is wrapped to the window
        return label;
    }
    // Runs the loop while it waits, so the check and its window can make progress. Callers assert
    // the result and print the message that was actually shown.
    bool WaitForMessage(const std::string& part)
    {
        return loop_->RunUntil([&] { return Message().find(part) != std::string::npos; });
    }
    static void Press(const char* name)
    {
        // The event goes straight to the button's handlers, with no pointer or focus needed. A
        // failed assertion leaves only this function, so the test itself goes on to its next
        // check.
        auto* button = dynamic_cast<wxButton*>(wxWindow::FindWindowByName(name, Window()));
        ASSERT_TRUE(button && button->IsShown()) << name;
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    // Declared first and so destroyed last: the loop outlives the scratch folder and the feed.
    PNTest::TestMainLoopScope loop_;
    PNTest::ScratchFolder home_;
    PNTest::SignedFeed feed_;
    std::atomic<bool> mayShutDown_{true};
    std::atomic<int> shutdownAsked_{0};
    std::atomic<int> shutdownRequests_{0};
};

TEST_F(UpdateCheck, TheLastCheckTimeStartsUnsetAndIsKeptAcrossStarts)
{
    EXPECT_EQ(UC::LastCheckTime(), -1);
    // The recorded time must fall between this moment and the one after the check, both in whole
    // seconds.
    const int64_t before = time(nullptr);
    UC::CheckWithUI();
    ASSERT_TRUE(WaitForMessage("is the newest version available")) << Message();
    const int64_t checked = UC::LastCheckTime();
    EXPECT_GE(checked, before);
    EXPECT_LE(checked, int64_t(time(nullptr)));
    // Cleanup followed by Init stands for a new start of the program within one process.
    UC::Cleanup();
    UC::Init();
    EXPECT_EQ(UC::LastCheckTime(), checked) << "read back from the settings folder";
}

TEST_F(UpdateCheck, AutomaticChecksAreOffUntilTurnedOnAndTheIntervalIsKept)
{
    EXPECT_FALSE(UC::AutomaticChecks());
    // Set while automatic checks are off, and it must survive the restart even though they end up
    // off again.
    UC::SetCheckInterval(7200);
    UC::SetAutomaticChecks(true);
    UC::SetAutomaticChecks(false);
    UC::Cleanup();
    UC::Init();
    EXPECT_FALSE(UC::AutomaticChecks());
    EXPECT_EQ(UC::CheckInterval(), 7200);
}

TEST_F(UpdateCheck, ANewerVersionInstallsOnlyOnceTheProgramMayShutDown)
{
    const std::string bytes = "the installer's bytes";
    // The last argument of AddFile is the text that gets signed. Here it equals the file's
    // contents, so the signature verifies.
    feed_.Offer("35.0", "Peltrane-35.0.deb", feed_.AddFile("Peltrane-35.0.deb", bytes, bytes));
    UC::CheckWithUI();
    ASSERT_TRUE(WaitForMessage("Peltrane 35.0 (you have 34.3)")) << Message();
    if (const char* shot = std::getenv("PN_UPDATE_SCREENSHOT")) {
        // To look at: the toolkit draws the window first.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        PNTest::PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
        PNTest::RunToolQuietly({"import", "-window", "root", shot});
    }

    // First round: the program says it may not shut down. It is asked once, and the update must
    // then stop before the opener runs or a shutdown is requested.
    mayShutDown_ = false;
    Press("install");
    ASSERT_TRUE(WaitForMessage("can't be updated while documents have unsaved changes")) << Message();
    EXPECT_EQ(shutdownAsked_, 1);
    EXPECT_FALSE(feed_.OpenerRan());
    EXPECT_EQ(shutdownRequests_, 0);

    // The same window takes the second press, so a refused installation can be tried again without
    // a new check.
    mayShutDown_ = true;
    Press("install");
    ASSERT_TRUE(loop_->RunUntil([&] { return shutdownRequests_ > 0; }));
    // Checked as soon as the shutdown is requested, so the installer has to be handed over before
    // that request.
    EXPECT_EQ(feed_.OpenerReceived(), bytes);
    loop_->Settle();
    EXPECT_EQ(Window(), nullptr) << "the window closes once the update is handed over";
}

TEST_F(UpdateCheck, UnverifiedUpdatesNeverReachTheSystem)
{
    const std::string bytes = "the installer's bytes";
    struct Case {
        const char* name;
        std::string signature;
        std::string key;
    } cases[] = {
        {"signature of other bytes", feed_.AddFile("a.deb", bytes, "other bytes"), feed_.PublicKey()},
        {"no signature", "", feed_.PublicKey()},
        {"no public key", feed_.AddFile("a.deb", bytes, bytes), ""},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so the error found below was logged by this row and not by
        // an earlier one.
        PNTest::LogCapture log;
        UC::SetPublicKey(c.key);
        feed_.Offer("35.0", "a.deb", c.signature);
        UC::CheckWithUI();
        ASSERT_TRUE(WaitForMessage("is available")) << c.name << ": " << Message();
        Press("install");
        ASSERT_TRUE(WaitForMessage("not verified")) << c.name << ": " << Message();
        EXPECT_TRUE(log.Has(PN::LogLevel::Error, "was refused")) << c.name;
        EXPECT_FALSE(feed_.OpenerRan()) << c.name;
        // The counters run on across all rows, and staying at zero shows that an unverified update
        // is refused before the program is even asked whether it may shut down.
        EXPECT_EQ(shutdownAsked_, 0) << c.name;
        EXPECT_EQ(shutdownRequests_, 0) << c.name;
    }
}

} // namespace
