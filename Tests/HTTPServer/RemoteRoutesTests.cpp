// The four routes as clients see them: starting on a free port, the form
// rules, the remote commands, and the replies byte for byte.

#include "HTTPServer/HTTPServer.h"
#include "HTTPServer/HTTPServerOptions.h"
#include "HTTPServer/support/RemoteTesting.h"
#include "Support/RunTool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

using namespace PNTest;

namespace {

// Holds a loopback port as another program would.
class HeldPort {
public:
    // Failure to take the port is not thrown but left in Held(), which callers must check before
    // relying on the port being taken.
    explicit HeldPort(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The && skips listen when bind fails, so held_ is true only for a socket that is both
        // bound and listening.
        held_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0;
    }
    // Closing the descriptor is what frees the port, so the port is taken for exactly the lifetime
    // of the object.
    ~HeldPort() { close(fd_); }
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// The body an accepted client gets before a test pushes a state of its own. It is compared byte
// for byte, so the final newline counts.
const char kRoutesState[] = "{\"title\":\"test\"}\n";

} // namespace

class RemoteRoutes : public RemoteServerTest {};

// The "/auth" question is answered on the main thread, so curl runs on a second thread while this
// one pumps the main loop. Calling curl from here would block the thread that has to answer it.
TEST_F(RemoteRoutes, AddressEndsInZeroWhileStoppedAndCurlFollowsThePushedState)
{
    const std::string stopped = Eval("(http-server-address)");
    EXPECT_TRUE(stopped.starts_with("http://") && stopped.ends_with(":0")) << stopped;
    const int port = Start();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(Eval("(http-server-address)").ends_with(":" + std::to_string(port)));

    ScratchFolder scratch;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Each call is a separate curl process. The jar, read with -b and written with -c, carries the
    // cookie from "/auth" to "/poll" and "/ajax", which would otherwise count as coming from a
    // stranger.
    const std::string jar = scratch / "cookies";
    auto curl = [&](const std::string& path, const std::string& body) {
        return RunTool({"curl", "-s", "--max-time", "20", "-b", jar, "-c", jar, "--data", body, base + path}).out;
    };
    // Step 1 means "/auth" and "/poll" have returned, step 2 that "/ajax" has too. Only this
    // counter is read while the client thread runs; the three strings are read after join(), so
    // they need no lock.
    std::atomic<int> step{0};
    std::string auth, poll, ajax;
    std::thread client([&] {
        auth = curl("/auth", Form({{"clientName", "curl"}, {"clientID", "c1"}, {"isTempID", "false"}}));
        poll = curl("/poll", Form({{"clientID", "c1"}}));
        step = 1;
        ajax = curl("/ajax", Form({{"clientID", "c1"}}));
        step = 2;
    });
    ASSERT_TRUE(PumpUntil([&] { return step >= 1; }));
    // The long poll waits (its limit is well above any wait here).
    ASSERT_TRUE(PumpUntil([] { return PN::HTTPServerWaitingStateRequests() == 1; })) << "the long poll never waited";
    // The server counts one waiting request and the step has not moved on, so "/ajax" is really
    // held open rather than answered at once with the state the client already has.
    EXPECT_EQ(step.load(), 1);
    // The push is what releases the waiting "/ajax"; its reply must carry this state and not the
    // one before.
    Eval("(push-app-state '((title . \"changed\") (position . 12)))");
    EXPECT_TRUE(PumpUntil([&] { return step == 2; }));
    client.join();
    EXPECT_EQ(auth, kRoutesState);
    EXPECT_EQ(poll, kRoutesState);
    // The pushed list has title before position, but the reply has position first, so the expected
    // text does not follow the order of the push.
    EXPECT_EQ(ajax, "{\"position\":12,\"title\":\"changed\"}\n");
}

TEST_F(RemoteRoutes, FirstFreePortOfTheRangeAndNoneWhenAllAreTaken)
{
    // A range of this process's own, below the ephemeral ports: the
    // program's default range (3000 on) is in use by the program tests that
    // run beside this one.
    const int first = 20000 + int(getpid() % 120) * 100;
    PN::HTTPServerOptions options = PN::CurrentHTTPServerOptions();
    // For process id 12345 the remainder is 105, so the range is 30500 to 30599. The highest
    // remainder, 119, gives 31900 to 31999. The factor of 100 equals the port count, so ranges of
    // different remainders never overlap.
    options.firstPort = first;
    options.portCount = 100;
    PN::SetHTTPServerOptions(options);
    {
        // These two are released at the end of the block. The loop further down binds the same
        // ports again and would fail if they were still held.
        HeldPort a(first), b(first + 1);
        ASSERT_TRUE(a.Held() && b.Held()) << "ports " << first << " and " << first + 1 << " are in use on this machine";
        EXPECT_EQ(Start(), first + 2);
        // The server sits on first + 2, which the loop below also has to take, so it must stop
        // first.
        Eval("(stop-http-server)");
    }
    // Pointers keep each HeldPort in place as the vector grows. Stored by value, the elements
    // would be copied and the old ones destroyed, and their destructors would close the
    // descriptors the copies still use.
    std::vector<std::unique_ptr<HeldPort>> all;
    for (int port = first; port < first + 100; ++port) {
        all.push_back(std::make_unique<HeldPort>(port));
        ASSERT_TRUE(all.back()->Held()) << "port " << port << " is in use on this machine";
    }
    // The handler turns the Scheme error into a string that can be searched. Had the server
    // started, the result would be "started" and the search below would find nothing.
    const std::string error =
        Eval("(catch #t (lambda () (run-http-server) \"started\") (lambda (key . args) (format #f \"~a ~s\" key args)))");
    EXPECT_NE(error.find("couldn't start http server"), std::string::npos) << error;
    // A failed start must leave the server looking stopped, with port 0, and not with the last
    // port it tried.
    EXPECT_EQ(Eval("(http-server-port)"), "0");
}

TEST_F(RemoteRoutes, SecondStartKeepsThePortAndTheAcceptedClients)
{
    const int port = Start();
    Request later = Route("/poll", "kept");
    // The delay leaves room for the second start to happen between this client's acceptance and
    // its poll.
    later.afterMs = 800;
    ClientRun run(port, {Session{{Auth("kept"), later}}});
    ASSERT_TRUE(PumpUntil([&] { return Calls("remote-auth-client") == 1; }));
    // If the second call restarted the server, the acceptance would be lost and the poll below
    // would get an empty body instead of the state.
    EXPECT_EQ(Eval("(run-http-server) (http-server-port)"), std::to_string(port));
    auto replies = run.Finish();
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].size(), 2u);
    EXPECT_EQ(replies[0][1].body, kRoutesState);
}

TEST_F(RemoteRoutes, EdgeCases)
{
    const int port = Start();
    const std::string longName(300, 'n');
    // 39 bytes before the name's value, so the 256th byte cuts it after 217.
    const std::string cutBody = "clientID=cut&isTempID=false&clientName=" + std::string(300, 'n');
    // A session's earlier requests only set the scene, usually by getting the client accepted.
    // When call is null, calls is not looked at.
    struct Case {
        const char* name;
        std::vector<Request> requests; // in one session; the last reply is checked
        const char* body;
        const char* call;     // the stand-in that must have run, or null
        int calls;            // how often
        std::string authArgs; // the arguments "remote-auth-client" got last; "" when not checked
    };
    auto get = [](const char* path) {
        Request r;
        r.method = "GET";
        r.path = path;
        return r;
    };
    // Takes the body as finished text, so that a case can leave out, reorder, pad or respell
    // fields at will.
    auto raw = [](const std::string& path, const std::string& body) {
        Request r;
        r.path = path;
        r.body = body;
        return r;
    };
    // In the case of the field past byte 256, 34 bytes come before the padding and 230 p's bring
    // the total to 264, so "isTempID" starts beyond the limit and the request is refused as if it
    // were absent.
    const Case cases[] = {
        {"GET /poll", {get("/poll")}, "", nullptr, 0, ""},
        {"auth without isTempID",
         {raw("/auth", Form({{"clientName", "phone"}, {"clientID", "x"}}))}, "false", "remote-auth-client", 0, ""},
        {"auth without clientName",
         {raw("/auth", Form({{"clientID", "x"}, {"isTempID", "false"}}))}, "false", "remote-auth-client", 0, ""},
        {"temporary id reaches the scripts empty and is remembered",
         {Auth("temp-1", "tablet", "true"), Route("/poll", "temp-1")}, kRoutesState, "remote-auth-client", 1,
         "(\"\" \"tablet\")"},
        {"lasting id with isTempID other than true",
         {Auth("lasting", "phone", "TRUE"), Route("/poll", "lasting")}, kRoutesState, "remote-auth-client", 1,
         "(\"lasting\" \"phone\")"},
        {"field name matched without regard to case",
         {raw("/auth", "CLIENTNAME=p&clientid=ci&ISTEMPID=false"), Route("/poll", "ci")}, kRoutesState,
         "remote-auth-client", 1, "(\"ci\" \"p\")"},
        {"field wholly past byte 256 is missing",
         {raw("/auth", "clientID=far&clientName=phone&pad=" + std::string(230, 'p') + "&isTempID=false")}, "false",
         "remote-auth-client", 0, ""},
        {"value cut by byte 256 is truncated",
         {raw("/auth", cutBody), Route("/poll", "cut")}, kRoutesState, "remote-auth-client", 1,
         "(\"cut\" \"" + std::string(217, 'n') + "\")"},
        {"value of 256 encoded bytes counts as empty",
         {raw("/auth", "clientName=" + longName + "&clientID=x&isTempID=false")}, "false", "remote-auth-client", 0,
         ""},
        {"eval runs the exact name once",
         {Auth("e1"), Route("/eval", "e1", "remote-play-pause")}, kRoutesState, "remote-play-pause", 1, ""},
        {"eval with a trailing space runs nothing",
         {Auth("e2"), Route("/eval", "e2", "remote-play-pause ")}, kRoutesState, "remote-play-pause", 0, ""},
        {"eval with capitals runs nothing",
         {Auth("e3"), Route("/eval", "e3", "Remote-Play-Pause")}, kRoutesState, "remote-play-pause", 0, ""},
        {"eval of a procedure outside the five runs nothing",
         {Auth("e4"), Route("/eval", "e4", "remote-auth-client")}, kRoutesState, "remote-auth-client", 1, ""},
        {"eval from a client never accepted runs nothing",
         {Route("/eval", "stranger", "remote-record")}, "", "remote-record", 0, ""},
        {"poll from a client never accepted", {Route("/poll", "stranger")}, "", nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        // Counts start from zero in each case. For "remote-auth-client" sent to "/eval", the one
        // expected call is therefore the client's own "/auth"; a second would mean that the
        // command ran.
        Eval("(set! recorded-calls '())");
        Session session{c.requests};
        auto replies = RunSession(port, session);
        ASSERT_EQ(replies.size(), c.requests.size()) << c.name;
        const Reply& last = replies.back();
        EXPECT_EQ(last.error, "") << c.name;
        EXPECT_EQ(last.status, 200) << c.name;
        EXPECT_EQ(last.body, c.body) << c.name;
        // The whole head is compared, so an added, missing or reordered header fails the case.
        // Refusals also answer 200 and differ only in the body. No case ends with an accepted
        // "/auth", whose reply would carry a Set-Cookie line as well.
        EXPECT_EQ(last.head, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\n"
                             "Content-Length: " + std::to_string(last.body.size()) + "\r\nConnection: keep-alive")
            << c.name;
        if (c.call) {
            EXPECT_EQ(Calls(c.call), c.calls) << c.name;
        }
        if (!c.authArgs.empty()) {
            EXPECT_EQ(LastAuthArguments(), c.authArgs) << c.name;
        }
    }
}

TEST_F(RemoteRoutes, AnyAnswerButFalseAccepts)
{
    const int port = Start();
    // In Scheme only #f is false, so 0, the string "no" and the empty list all accept the client,
    // unlike what a C++ reader might expect.
    struct Case {
        const char* answer;
        bool accepted;
    } cases[] = {{"#t", true}, {"0", true}, {"\"no\"", true}, {"'()", true}, {"#f", false}};
    int n = 0;
    for (const Case& c : cases) {
        Eval(std::string("(set! auth-answer ") + c.answer + ")");
        // A new id for each answer keeps a client accepted in an earlier case from making a later
        // poll succeed.
        const std::string id = "answer-" + std::to_string(n++);
        auto replies = RunSession(port, Session{{Auth(id), Route("/poll", id)}});
        ASSERT_EQ(replies.size(), 2u) << c.answer;
        EXPECT_EQ(replies[0].body, c.accepted ? kRoutesState : "false") << c.answer;
        // A refused client gets "false" from "/auth" but an empty body from "/poll".
        EXPECT_EQ(replies[1].body, c.accepted ? kRoutesState : "") << c.answer;
        // Acceptance hands over the token, and only then.
        EXPECT_EQ(replies[0].Header("Set-Cookie").has_value(), c.accepted) << c.answer;
    }
}

TEST_F(RemoteRoutes, EvalRepliesWithTheStateTheCommandLeft)
{
    Eval("(set! remote-place-marker (lambda () (note! 'remote-place-marker)"
         "  (push-app-state '((markers . 1)))))");
    const int port = Start();
    auto replies = RunSession(port, Session{{Auth("m"), Route("/eval", "m", "remote-place-marker")}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].body, "{\"markers\":1}\n");
    EXPECT_EQ(Calls("remote-place-marker"), 1);
    Eval("(set! remote-place-marker (lambda () (note! 'remote-place-marker)))");
}

TEST_F(RemoteRoutes, StateSurvivesStopAndStartButAcceptanceDoesNot)
{
    Eval("(push-app-state '((before . \"start\")))");
    int port = Start();
    auto first = RunSession(port, Session{{Auth("p"), Route("/poll", "p")}});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].body, "{\"before\":\"start\"}\n");
    Eval("(stop-http-server)");
    EXPECT_EQ(Eval("(http-server-port)"), "0");
    // The state belongs to the scripts' side and can change with no server running; the next start
    // must serve this one.
    Eval("(push-app-state '((while . \"stopped\")))");
    port = Start();
    // The first poll shows that the old acceptance is gone, and the last that the same id can be
    // accepted again.
    auto second = RunSession(port, Session{{Route("/poll", "p"), Auth("p"), Route("/poll", "p")}});
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].body, "");
    // A push replaces the whole state and does not merge: "before" is no longer there.
    EXPECT_EQ(second[2].body, "{\"while\":\"stopped\"}\n");
}

TEST_F(RemoteRoutes, PageAndItsFilesAreServedButNotListedOrRun)
{
    const int port = Start();
    Request page;
    page.method = "GET";
    page.path = "/index.html";
    Request folder = page;
    folder.path = "/";
    auto replies = RunSession(port, Session{{page, folder}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_NE(replies[0].body.find("<html"), std::string::npos);
    // Without this header a browser does not let pages of other origins read the reply.
    EXPECT_EQ(replies[0].Header("Access-Control-Allow-Origin"), std::nullopt);
    // "/" gives the index page, never a listing of the folder.
    EXPECT_NE(replies[1].body.find("<html"), std::string::npos);
    // A listing would show the file as a link, with its name in the href and again as the link's
    // text. The index page may mention remote.js without matching that pattern.
    EXPECT_EQ(replies[1].body.find("remote.js\">remote.js"), std::string::npos);
}

TEST_F(RemoteRoutes, ScriptsAndIncludesInTheFolderAreNeverRun)
{
    ScratchFolder root;
    WriteFile(root / "run.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nEXECUTED'\n");
    // The file is made executable so that missing permission cannot be the reason it is not run.
    ASSERT_EQ(chmod((root / "run.cgi").c_str(), 0755), 0) << std::strerror(errno);
    WriteFile(root / "secret.txt", "SECRET");
    WriteFile(root / "page.shtml", "<!--#include virtual=\"secret.txt\" -->");
    PN::HTTPServerOptions options = PN::CurrentHTTPServerOptions();
    // The folder is set before Start(), so that the server comes up with it as its root.
    options.documentRoot = root.Path();
    PN::SetHTTPServerOptions(options);
    const int port = Start();
    Request cgi;
    cgi.method = "GET";
    cgi.path = "/run.cgi";
    Request ssi = cgi;
    ssi.path = "/page.shtml";
    auto replies = RunSession(port, Session{{cgi, ssi}});
    ASSERT_EQ(replies.size(), 2u);
    // The script's source contains the word EXECUTED too, so searching for it would prove nothing.
    // Output from a run would be exactly that word, while the file served as it stands includes
    // its "#!/bin/sh" line.
    EXPECT_NE(replies[0].body, "EXECUTED");
    EXPECT_NE(replies[0].body.find("#!/bin/sh"), std::string::npos) << replies[0].head;
    // The search is case-sensitive: an unprocessed directive still names "secret.txt" in small
    // letters, and only the included file's contents would match.
    EXPECT_EQ(replies[1].body.find("SECRET"), std::string::npos) << replies[1].body;
}
