// The remote page in a real browser (headless Chromium) against the server:
// it authorises, shows the state, runs a command on a click and follows a push.

#include "HTTPServer/HTTPServer.h"
#include "HTTPServer/HTTPServerOptions.h"
#include "HTTPServer/support/RemoteTesting.h"
#include "Support/RunTool.h"

using namespace PNTest;

class RemotePage : public RemoteServerTest {};

TEST_F(RemotePage, AuthorisesShowsTheStateAndClicksPlay)
{
    if (!HaveTool("chromium")) {
        GTEST_SKIP() << "chromium is not installed (tools/install-deps installs it)";
    }
    Eval("(push-app-state '((title . \"Session one\") (position . \"00:01:02\") (playing . #f)))");
    // The browser's virtual clock stands still while a long poll is pending.
    PN::HTTPServerOptions options = PN::CurrentHTTPServerOptions();
    options.stateWait = std::chrono::milliseconds(300);
    PN::SetHTTPServerOptions(options);
    const int port = Start();
    // Screenshots of the page stay in the build folder for a person to look at.
    const std::string outdir = std::string(PN_BINARY_DIR) + "/Tests/HTTPServer";
    ScriptRun browser({"chromium_remote.py", std::to_string(port), outdir, "Session one", "Recording take 2"});
    ASSERT_TRUE(PumpUntil([&] { return Calls("remote-play-pause") >= 1 || browser.Done(); },
                          std::chrono::seconds(150)));
    Eval("(push-app-state '((title . \"Recording take 2\") (position . \"00:01:05\") (playing . #t)))");
    const auto [exitCode, output] = browser.Finish(std::chrono::seconds(150));
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("\"dump_dom_has_state\": true"), std::string::npos) << output;
    EXPECT_EQ(Calls("remote-play-pause"), 1) << output;
    // Two browsers, each asked the scripts once.
    EXPECT_EQ(Calls("remote-auth-client"), 2) << output;
}
