// What keeps the routes safe on a local network: the token that acceptance
// hands out, the Host and Origin checks, one pending "/auth" per address with
// a time limit, and workers kept free for the page and "/poll".

#include "HTTPServer/ClientToken.h"
#include "HTTPServer/HTTPServer.h"
#include "HTTPServer/HTTPServerOptions.h"
#include "HTTPServer/support/RemoteTesting.h"
#include "Support/RunTool.h"

#include <thread>

using namespace PNTest;

namespace {

const char kSafetyState[] = "{\"title\":\"test\"}\n";

std::string CookieName(int port)
{
    return "pn_remote_" + std::to_string(port);
}

} // namespace

class RemoteSafety : public RemoteServerTest {
protected:
    void SetOptions(const std::function<void(PN::HTTPServerOptions&)>& change)
    {
        PN::HTTPServerOptions options = PN::CurrentHTTPServerOptions();
        change(options);
        PN::SetHTTPServerOptions(options);
    }
};

TEST_F(RemoteSafety, TheIdAloneIsNoCredential)
{
    const int port = Start();
    const std::string forged = CookieName(port) + "=0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::optional<std::string> cookie; // unset: the session's own
        const char* body;
    } cases[] = {
        {"own token", std::nullopt, kSafetyState},
        {"no cookie", std::string(), ""},
        {"forged token", forged, ""},
        {"empty token", CookieName(port) + "=", ""},
        {"token under another port's name", std::string("pn_remote_1=x"), ""},
    };
    for (const Case& c : cases) {
        Eval("(set! recorded-calls '())");
        std::vector<Request> requests = {Auth("victim")};
        for (const char* path : {"/poll", "/ajax", "/eval"}) {
            Request r = Route(path, "victim", std::string(path) == "/eval" ? "remote-record" : "");
            r.cookie = c.cookie;
            requests.push_back(r);
        }
        auto replies = RunSession(port, Session{requests});
        ASSERT_EQ(replies.size(), 4u) << c.name;
        for (size_t i = 1; i < 4; ++i)
            EXPECT_EQ(replies[i].body, c.body) << c.name << " " << requests[i].path;
        EXPECT_EQ(Calls("remote-record"), c.body == std::string(kSafetyState) ? 1 : 0) << c.name;
    }
    // The cookie is out of scripts' reach and never sent across sites.
    auto accepted = RunSession(port, Session{{Auth("victim")}});
    ASSERT_EQ(accepted.size(), 1u);
    const auto cookie = accepted[0].Header("Set-Cookie").value_or("");
    EXPECT_TRUE(cookie.starts_with(CookieName(port) + "=")) << cookie;
    EXPECT_NE(cookie.find("; Path=/; HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
    const std::string token = cookie.substr(CookieName(port).size() + 1, 32);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
}

TEST_F(RemoteSafety, ForeignHostOrOriginIsForbidden)
{
    const int port = Start();
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } cases[] = {
        {"own host, no origin", {}, 200},
        {"own host and origin", {{"Origin", "http://" + own}}, 200},
        {"localhost by name", {{"Host", "localhost:" + std::to_string(port)},
                               {"Origin", "http://LOCALHOST:" + std::to_string(port)}}, 200},
        {"rebound name", {{"Host", "evil.example:" + std::to_string(port)}}, 403},
        {"rebound name without port", {{"Host", "evil.example"}}, 403},
        {"own address, other port", {{"Host", "127.0.0.1:1"}}, 403},
        {"own address without port", {{"Host", "127.0.0.1"}}, 403},
        {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
        {"foreign origin on our port", {{"Origin", "http://evil.example:" + std::to_string(port)}}, 403},
        {"opaque origin", {{"Origin", "null"}}, 403},
        {"https origin", {{"Origin", "https://" + own}}, 403},
        {"origin with a path", {{"Origin", "http://" + own + "/x"}}, 403},
    };
    // One session a case, each from an address of its own so that their
    // questions to the scripts do not wait for one another.
    std::vector<Session> sessions;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Request auth = Auth("h" + std::to_string(i));
        auth.headers = cases[i].headers;
        sessions.push_back(Session{{auth}, 0, "127.0.0." + std::to_string(20 + i)});
    }
    auto replies = RunSessions(port, sessions);
    ASSERT_EQ(replies.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(replies[i].size(), 1u) << c.name;
        const Reply& reply = replies[i][0];
        EXPECT_EQ(reply.status, c.status) << c.name << " " << reply.error;
        const std::string asked = Eval("(length (filter (lambda (c) (equal? (cadr c) \"h" + std::to_string(i) +
                                       "\")) (calls-of 'remote-auth-client)))");
        EXPECT_EQ(asked, c.status == 200 ? "1" : "0") << c.name;
        if (c.status == 403) {
            EXPECT_EQ(reply.body, "") << c.name;
        }
    }
}

TEST_F(RemoteSafety, OnePendingAuthPerAddress)
{
    SetOptions([](PN::HTTPServerOptions& o) { o.authWait = std::chrono::seconds(90); });
    const int port = Start();
    std::vector<Session> sessions;
    for (int i = 0; i < 20; ++i) {
        Request auth = Auth("many-" + std::to_string(i));
        auth.timeoutSeconds = 120; // the pending one waits out the refusals
        sessions.push_back(Session{{auth}});
    }
    ClientRun run(port, sessions);
    ASSERT_TRUE(ClientRun::AwaitPostedCall(std::chrono::seconds(30)));
    // The other nineteen are refused without the main thread: all of them
    // before it runs and the first has its answer (a question that came
    // after that would be the only one pending).
    EXPECT_TRUE(run.WaitForRepliesWithoutMainLoop(19, std::chrono::seconds(60)))
        << "19 refusals did not come without the main loop";
    auto replies = run.Finish();
    ASSERT_EQ(replies.size(), 20u);
    int accepted = 0, refused = 0;
    for (const auto& session : replies) {
        ASSERT_EQ(session.size(), 1u);
        if (session[0].body == kSafetyState)
            ++accepted;
        else if (session[0].body == "false")
            ++refused;
    }
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(refused, 19);
    EXPECT_EQ(Calls("remote-auth-client"), 1);
}

TEST_F(RemoteSafety, PageAndPollAnswerWhileAuthAndLongPollsWait)
{
    SetOptions([](PN::HTTPServerOptions& o) {
        o.stateWait = std::chrono::seconds(30);
        o.authWait = std::chrono::milliseconds(2500);
    });
    const int port = Start();
    const int cap = PN::CurrentHTTPServerOptions().waitingStateRequests;
    const Reply watcher = RunRequest(port, Auth("watcher"));
    const std::string cookie = watcher.Header("Set-Cookie").value_or("");
    const std::string token = cookie.substr(0, cookie.find(';'));

    // More long polls than the cap, each by an accepted client that has the state.
    std::vector<Session> followers;
    for (int i = 0; i < cap + 3; ++i) {
        const std::string id = "f" + std::to_string(i);
        followers.push_back(Session{{Auth(id), Route("/poll", id), Route("/ajax", id)}, 0,
                                    "127.0.0." + std::to_string(10 + i)});
    }
    ClientRun longPolls(port, followers);
    ASSERT_TRUE(PumpUntil([&] { return Calls("remote-auth-client") == cap + 4; }, std::chrono::seconds(40)));
    ASSERT_TRUE(PumpUntil([&] { return PN::HTTPServerWaitingStateRequests() == cap; }));

    // One "/auth" that the main thread leaves unanswered, and meanwhile the
    // page and a "/poll" of an accepted client.
    Request page;
    page.method = "GET";
    page.path = "/index.html";
    Request script = page;
    script.path = "/remote.js";
    Request poll = Route("/poll", "watcher");
    poll.cookie = token;
    ClientRun others(port, {Session{{Auth("unanswered")}, 0, "127.0.0.50"}, Session{{page, script, poll}, 500}});
    ASSERT_TRUE(others.WaitWithoutMainLoop(std::chrono::seconds(40)));
    auto replies = others.Finish();
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0].size(), 1u);
    // Unanswered within the limit: refused.
    EXPECT_EQ(replies[0][0].body, "false");
    EXPECT_GE(replies[0][0].ms, 2400);
    ASSERT_EQ(replies[1].size(), 3u);
    for (const Reply& r : replies[1]) {
        EXPECT_EQ(r.status, 200) << r.head;
        EXPECT_LT(r.ms, 1000) << r.head;
    }
    EXPECT_EQ(replies[1][2].body, kSafetyState);
    EXPECT_EQ(PN::HTTPServerWaitingStateRequests(), cap);

    // The late question is dropped: it never reaches the scripts.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(Calls("remote-auth-client"), cap + 4);
    EXPECT_EQ(RunRequest(port, Route("/poll", "unanswered")).body, "");

    Eval("(push-app-state '((title . \"release\")))");
    auto polls = longPolls.Finish();
    ASSERT_EQ(polls.size(), static_cast<size_t>(cap + 3));
    int waited = 0;
    for (const auto& session : polls) {
        ASSERT_EQ(session.size(), 3u);
        if (session[2].body == "{\"title\":\"release\"}\n")
            ++waited;
        else
            EXPECT_EQ(session[2].body, kSafetyState); // past the cap: answered at once
    }
    EXPECT_EQ(waited, cap);
}

// Twenty clients that never finish their request and twenty questions left
// unanswered (the main loop does not run) at once: the page, its files and
// an accepted client's "/poll" are still answered, each within a bounded
// wait, and the questions beyond the overall cap are refused at once.

namespace {

// The user's phone loading the page and making the `poll` it is given with
// its token, `count` times from 127.0.0.2, the first after 2 s and then
// every `stepMs`.
std::vector<Session> PhoneVisits(Request poll, const std::string& token, int count, int stepMs)
{
    std::vector<Session> phone;
    for (int k = 0; k < count; ++k) {
        std::vector<Request> requests;
        for (const char* path : {"/", "/remote.js", "/remote.css"}) {
            Request file;
            file.method = "GET";
            file.path = path;
            file.timeoutSeconds = 10;
            requests.push_back(file);
        }
        poll.cookie = token;
        poll.timeoutSeconds = 10;
        requests.push_back(poll);
        phone.push_back(Session{requests, 2000 + stepMs * k, "127.0.0.2"});
    }
    return phone;
}

} // namespace

TEST_F(RemoteSafety, SlowClientsAndPendingQuestionsLeaveThePageAnswered)
{
    SetOptions([](PN::HTTPServerOptions& o) { o.authWait = std::chrono::seconds(40); });
    const int port = Start();
    const int pendingCap = PN::CurrentHTTPServerOptions().pendingAuthRequests;
    const Reply watcher = RunRequest(port, Auth("watcher"));
    const std::string cookie = watcher.Header("Set-Cookie").value_or("");
    const std::string token = cookie.substr(0, cookie.find(';'));

    ScriptRun slow({"slow_clients.py", std::to_string(port), "20", "16", "100"});
    std::vector<Session> askers;
    for (int i = 0; i < 20; ++i) {
        Request auth = Auth("asker-" + std::to_string(i));
        auth.timeoutSeconds = 60;
        askers.push_back(Session{{auth}, 0, "127.0.0." + std::to_string(140 + i)});
    }
    ClientRun questions(port, askers);

    // The user's phone, three times while the attack lasts.
    const std::vector<Session> phone = PhoneVisits(Route("/poll", "watcher"), token, 3, 4000);
    ClientRun user(port, phone);
    ASSERT_TRUE(user.WaitWithoutMainLoop(std::chrono::seconds(60)));
    ASSERT_TRUE(slow.WaitWithoutMainLoop(std::chrono::seconds(60)));
    const auto answered = user.Finish();
    ASSERT_EQ(answered.size(), 3u);
    for (const auto& session : answered) {
        ASSERT_EQ(session.size(), 4u);
        for (const Reply& r : session) {
            EXPECT_EQ(r.status, 200) << r.error << "\n" << r.head;
            EXPECT_EQ(r.error, "");
        }
        EXPECT_NE(session[0].body.find("<html"), std::string::npos);
        EXPECT_EQ(session[3].body, kSafetyState);
    }
    // The slow clients were let go and came again.
    const auto [slowExit, slowReport] = slow.Finish();
    EXPECT_EQ(slowExit, 0) << slowReport;
    const auto at = slowReport.find("\"connections\": ");
    ASSERT_NE(at, std::string::npos) << slowReport;
    EXPECT_GT(std::stoi(slowReport.substr(at + 15)), 20) << slowReport;

    // Now the main loop runs: the questions held are asked one by one, the
    // others were refused without being asked.
    const auto asked = questions.Finish(std::chrono::seconds(120));
    ASSERT_EQ(asked.size(), 20u);
    int accepted = 0, refused = 0;
    for (const auto& session : asked) {
        ASSERT_EQ(session.size(), 1u);
        if (session[0].body == kSafetyState)
            ++accepted;
        else if (session[0].body == "false")
            ++refused;
    }
    EXPECT_EQ(accepted, pendingCap);
    EXPECT_EQ(refused, 20 - pendingCap);
    EXPECT_EQ(Calls("remote-auth-client"), pendingCap + 1);
}

// 150 connections from one host that send their heads a byte a second: the
// host holds only its share of the workers, each slow head is given up at
// its limit, and the page, its files and an accepted phone's "/poll" (from
// another address) are each answered within a second meanwhile.
TEST_F(RemoteSafety, ManySlowConnectionsFromOneHostLeaveThePageAnswered)
{
    const int port = Start();
    const PN::HTTPServerOptions options = PN::CurrentHTTPServerOptions();
    const Reply watcher = RunRequest(port, Auth("watcher"));
    const std::string cookie = watcher.Header("Set-Cookie").value_or("");
    const std::string token = cookie.substr(0, cookie.find(';'));

    ScriptRun slow({"slow_clients.py", std::to_string(port), "150", "12", "1", "1"});
    const std::vector<Session> phone = PhoneVisits(Route("/poll", "watcher"), token, 4, 2500);
    ClientRun user(port, phone);
    ASSERT_TRUE(user.WaitWithoutMainLoop(std::chrono::seconds(60)));
    ASSERT_TRUE(slow.WaitWithoutMainLoop(std::chrono::seconds(60)));
    const auto answered = user.Finish();
    ASSERT_EQ(answered.size(), 4u);
    for (const auto& session : answered) {
        ASSERT_EQ(session.size(), 4u);
        for (const Reply& r : session) {
            EXPECT_EQ(r.status, 200) << r.error << "\n" << r.head;
            EXPECT_LT(r.ms, 1000) << r.head;
        }
        EXPECT_EQ(session[3].body, kSafetyState);
    }
    const auto [slowExit, slowReport] = slow.Finish();
    EXPECT_EQ(slowExit, 0) << slowReport;
    const auto number = [&](const std::string& key) {
        const auto at = slowReport.find("\"" + key + "\": ");
        return at == std::string::npos ? -1.0 : std::stod(slowReport.substr(at + key.size() + 4));
    };
    // Turned away beyond the host's share; the others let go at the head's limit.
    EXPECT_GT(number("refused_at_once"), 150 - options.connectionsPerAddress) << slowReport;
    EXPECT_GT(number("longest_ms"), 0) << slowReport;
    EXPECT_LT(number("longest_ms"), options.headTime.count() + 1500.0) << slowReport;
}

// What the scripts are told on "/auth": the SHA-256 digests (sha256sum the
// oracle) of the token the client presented and of the one handed over now;
// the token itself never. A lasting client's token outlives the browser's
// session, a temporary one's does not.
TEST_F(RemoteSafety, TheScriptsGetDigestsOfTheTokens)
{
    const int port = Start();
    ScratchFolder scratch;
    const auto sha256 = [&](const std::string& text) {
        WriteFile(scratch / "token", text);
        const std::string out = RunTool({"sha256sum", scratch / "token"}).out;
        return out.substr(0, out.find(' '));
    };
    const auto tokenOf = [&](const Reply& r) {
        const std::string cookie = r.Header("Set-Cookie").value_or("");
        const size_t start = CookieName(port).size() + 1;
        return cookie.size() > start ? cookie.substr(start, cookie.find(';') - start) : std::string();
    };
    const auto digests = [] { return Eval("(format #f \"~s\" auth-digests)"); };

    const Reply first = RunRequest(port, Auth("lasting"));
    const std::string token = tokenOf(first);
    ASSERT_EQ(token.size(), 32u) << first.head;
    EXPECT_EQ(digests(), "(\"\" \"" + sha256(token) + "\")");
    EXPECT_NE(first.Header("Set-Cookie").value_or("").find("; Max-Age=34560000"), std::string::npos) << first.head;

    Request back = Auth("lasting");
    back.cookie = CookieName(port) + "=" + token;
    const Reply second = RunRequest(port, back);
    const std::string renewed = tokenOf(second);
    ASSERT_EQ(renewed.size(), 32u) << second.head;
    EXPECT_NE(renewed, token);
    EXPECT_EQ(digests(), "(\"" + sha256(token) + "\" \"" + sha256(renewed) + "\")");
    const std::string said = digests();
    EXPECT_EQ(said.find(token), std::string::npos);

    const Reply temporary = RunRequest(port, Auth("visitor", "tablet", "true"));
    EXPECT_EQ(temporary.Header("Set-Cookie").value_or("").find("Max-Age"), std::string::npos) << temporary.head;
    EXPECT_EQ(digests(), "(\"\" \"" + sha256(tokenOf(temporary)) + "\")");

    // A forgotten device's next command runs nothing and ends its session.
    Eval("(set! recorded-calls '())");
    Eval("(set! forgotten-digests (list \"" + sha256(renewed) + "\"))");
    Request command = Route("/eval", "lasting", "remote-record");
    command.cookie = CookieName(port) + "=" + renewed;
    Request poll = Route("/poll", "lasting");
    poll.cookie = command.cookie;
    const auto replies = RunSession(port, Session{{command, poll}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].body, "");
    EXPECT_EQ(replies[1].body, "");
    EXPECT_EQ(Calls("remote-record"), 0);
    Eval("(set! forgotten-digests '())");
}

// The digest is SHA-256 (sha256sum the oracle) across the padding's edges.
TEST(ClientTokenDigest, IsSha256)
{
    ScratchFolder scratch;
    for (const size_t length : {0u, 1u, 32u, 55u, 56u, 63u, 64u, 65u, 119u, 1000u}) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>('!' + (i * 7) % 90);
        WriteFile(scratch / "text", text);
        const std::string out = RunTool({"sha256sum", scratch / "text"}).out;
        EXPECT_EQ(PN::ClientTokenDigest(text), out.substr(0, out.find(' '))) << length;
    }
}
