// "/ajax" waits while its client already has the state text and answers at
// the first change, a stop, or the (shortened) time limit.

#include "HTTPServer/HTTPServer.h"
#include "HTTPServer/HTTPServerOptions.h"
#include "HTTPServer/support/RemoteTesting.h"

using namespace PNTest;

namespace {

const char kState[] = "{\"title\":\"test\"}\n";

// Accepted, brought up to date, then one long poll; each follower connects
// from an address of its own, since one address has one question pending.
Session Follower(const std::string& id, int source = 2)
{
    Request auth;
    auth.path = "/auth";
    auth.body = Form({{"clientName", "phone"}, {"clientID", id}, {"isTempID", "false"}});
    Request poll;
    poll.path = "/poll";
    poll.body = Form({{"clientID", id}});
    Request ajax = poll;
    ajax.path = "/ajax";
    return Session{{auth, poll, ajax}, 0, "127.0.0." + std::to_string(source)};
}

} // namespace

class LongPoll : public RemoteServerTest {
protected:
    // Runs the main loop for `ms` (the clients' script calls need it).
    void Pump(int ms) { PumpUntil([] { return false; }, std::chrono::milliseconds(ms)); }
    // Runs the main loop until `n` long polls wait.
    void AwaitWaiting(int n)
    {
        ASSERT_TRUE(PumpUntil([n] { return PN::HTTPServerWaitingStateRequests() == n; })) << n << " waiting";
    }
};

TEST_F(LongPoll, AnsweredByAChangedPushNotByAnIdenticalOne)
{
    const int port = Start();
    ClientRun run(port, {Follower("a")});
    AwaitWaiting(1);
    Eval("(push-app-state '((title . \"test\")))"); // the same text: the wait goes on
    // A wrongly woken wait ends on the server's thread, which marks no push
    // that woke nobody: the run gives it the time to.
    Pump(400);
    EXPECT_EQ(PN::HTTPServerWaitingStateRequests(), 1);
    Eval("(push-app-state '((title . \"next\")))");
    auto replies = run.Finish();
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].size(), 3u);
    const Reply& ajax = replies[0][2];
    EXPECT_EQ(ajax.body, "{\"title\":\"next\"}\n");
    EXPECT_GE(ajax.ms, 400) << "answered before the change";
    EXPECT_LT(ajax.ms, 4500) << "answered by the time limit, not the change";
}

TEST_F(LongPoll, UnchangedStateAfterTheTimeLimit)
{
    PN::HTTPServerOptions options = PN::CurrentHTTPServerOptions();
    options.stateWait = std::chrono::milliseconds(1500);
    PN::SetHTTPServerOptions(options);
    const int port = Start();
    auto replies = RunSession(port, Follower("b"));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[2].body, kState);
    EXPECT_GE(replies[2].ms, 1400); // the shortened limit is 1.5 s
}

TEST_F(LongPoll, ANewClientIsAnsweredAtOnce)
{
    const int port = Start();
    Request auth;
    auth.path = "/auth";
    auth.body = Form({{"clientName", "phone"}, {"clientID", "n"}, {"isTempID", "false"}});
    Request ajax;
    ajax.path = "/ajax";
    ajax.body = Form({{"clientID", "n"}});
    auto replies = RunSession(port, Session{{auth, ajax}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].body, kState);
    EXPECT_LT(replies[1].ms, 1000);
}

TEST_F(LongPoll, TwoWaitingClientsAnsweredAtOnceByOneChangeOrByTheStop)
{
    struct Case {
        const char* name;
        const char* action;
        const char* body;
    } cases[] = {
        {"one change", "(push-app-state '((title . \"both\")))", "{\"title\":\"both\"}\n"},
        {"the stop", "(stop-http-server)", ""},
    };
    for (const Case& c : cases) {
        const int port = Start();
        ClientRun run(port, {Follower("w1", 2), Follower("w2", 3)});
        AwaitWaiting(2);
        Eval(c.action);
        auto replies = run.Finish();
        ASSERT_EQ(replies.size(), 2u) << c.name;
        for (const auto& session : replies) {
            ASSERT_EQ(session.size(), 3u) << c.name;
            EXPECT_EQ(session[2].error, "") << c.name;
            EXPECT_EQ(session[2].body, c.body) << c.name;
            EXPECT_LT(session[2].ms, 4500) << c.name;
        }
        Eval("(stop-http-server) (push-app-state '((title . \"test\")))");
    }
}

TEST_F(LongPoll, StopWhileScriptCallsWaitForTheMainThread)
{
    Eval("(set! remote-place-marker (lambda () (note! 'remote-place-marker)))");
    const int port = Start();
    // Accepted first, then a command and a second device's "/auth" that the
    // main thread does not get to run before it stops the server.
    Request auth;
    auth.path = "/auth";
    auth.body = Form({{"clientName", "phone"}, {"clientID", "w"}, {"isTempID", "false"}});
    auto accepted = RunSession(port, Session{{auth}});
    ASSERT_EQ(accepted.size(), 1u);
    ASSERT_EQ(accepted[0].body, kState);

    Request command;
    command.path = "/eval";
    command.body = Form({{"clientID", "w"}, {"fun", "remote-place-marker"}});
    Session evalSession{{auth, command}};
    ClientRun run(port, {evalSession});
    // Let the "/auth" of that session through, then hold the main loop.
    ASSERT_TRUE(PumpUntil([&] { return Calls("remote-auth-client") == 2; }));
    auto& loop = PNTest::TestMainLoop::Instance();
    ASSERT_TRUE(loop.WaitForPass(std::chrono::seconds(10))) << "the command never reached the main thread";
    Eval("(stop-http-server)");
    auto replies = run.Finish();
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].size(), 2u);
    EXPECT_EQ(replies[0][1].error, "");
    EXPECT_EQ(replies[0][1].body, "");
    loop.Settle();
    EXPECT_EQ(Calls("remote-place-marker"), 0) << "a command given up at the stop still ran";
}

TEST_F(LongPoll, StopFromInsideARemoteCommand)
{
    Eval("(set! remote-record (lambda () (note! 'remote-record) (stop-http-server)))");
    const int port = Start();
    Request auth;
    auth.path = "/auth";
    auth.body = Form({{"clientName", "phone"}, {"clientID", "r"}, {"isTempID", "false"}});
    Request command;
    command.path = "/eval";
    command.body = Form({{"clientID", "r"}, {"fun", "remote-record"}});
    auto replies = RunSession(port, Session{{auth, command}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(replies[1].body, "");
    EXPECT_EQ(Calls("remote-record"), 1);
    EXPECT_EQ(Eval("(http-server-port)"), "0");
    Eval("(set! remote-record (lambda () (note! 'remote-record)))");
}
