/*
 * Drives the server under test from a Python client in a separate process, while the test's own
 * thread keeps the main loop turning. Sessions are written as JSON to the script's input by a
 * worker thread, and the JSON it prints is parsed back into replies in the same order. The fixture
 * stores the server options first and then starts the server through Scheme, since a start reads
 * what was stored. Scheme stubs stand in for the application's procedures and note each call in a
 * list, which the fixture's helpers query afterwards.
 */
#include "HTTPServer/support/RemoteTesting.h"

#include "HTTPServer/HTTPReplies.h"
#include "HTTPServer/HTTPServer.h"
#include "HTTPServer/HTTPServerOptions.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/SerialJson.h"
#include "Support/RunTool.h"

#include <libguile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

using namespace PNTest;

namespace PNTest {
namespace {

const std::string kSupport = std::string(PN_SOURCE_DIR) + "/Tests/HTTPServer/support/";

// Debian's interpreter, which has the packages the support scripts import
// (a python3 found first on PATH may be another installation).
std::string Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The client's job as JSON text (written directly: the strings escaped by the
// JSON writer).
std::string SessionsJson(int port, const std::vector<Session>& sessions, const std::string& progress)
{
    auto quoted = [](const std::string& text) { return PN::Serial::ToJsonText(PN::Serial::Value(text)); };
    std::string out = "{\"port\":" + std::to_string(port) + ",\"progress\":" + quoted(progress) + ",\"sessions\":[";
    for (size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        out += std::string(i ? "," : "") + "{\"start_ms\":" + std::to_string(s.startMs) +
               ",\"source\":" + quoted(s.source) + ",\"requests\":[";
        for (size_t j = 0; j < s.requests.size(); ++j) {
            const Request& r = s.requests[j];
            out += std::string(j ? "," : "") + "{\"method\":" + quoted(r.method) + ",\"path\":" + quoted(r.path) +
                   ",\"body\":" + quoted(r.body) + ",\"timeout\":" + std::to_string(r.timeoutSeconds) +
                   ",\"after_ms\":" + std::to_string(r.afterMs) + ",\"headers\":{";
            for (size_t k = 0; k < r.headers.size(); ++k)
                out += std::string(k ? "," : "") + quoted(r.headers[k].first) + ":" + quoted(r.headers[k].second);
            out += "}";
            // Three cases: no cookie set leaves the key out, an empty one is written as false, and
            // any other is sent as text.
            if (r.cookie)
                out += ",\"cookie\":" + (r.cookie->empty() ? std::string("false") : quoted(*r.cookie));
            out += "}";
        }
        out += "]}";
    }
    return out + "]}";
}

std::vector<std::vector<Reply>> ParseReplies(const std::string& output)
{
    std::vector<std::vector<Reply>> sessions;
    PN::Serial::Value value;
    // An exception while parsing is recorded as a test failure and the replies read so far are
    // returned. The result may therefore be shorter than the sessions sent, so callers check its
    // size before indexing.
    try {
        PN::Serial::Parse(output, value);
        for (const auto& session : value.GetObject().at("sessions").GetArray()) {
            sessions.emplace_back();
            for (const auto& r : session.GetArray()) {
                const auto& o = r.GetObject();
                Reply reply;
                reply.status = static_cast<int>(o.at("status").GetInt64());
                reply.head = o.at("head").GetString();
                reply.body = o.at("body").GetString();
                reply.ms = o.at("ms").GetReal();
                reply.error = o.at("error").GetString();
                sessions.back().push_back(reply);
            }
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "client output unreadable (" << e.what() << "): " << output;
    }
    return sessions;
}

} // namespace

std::optional<std::string> Reply::Header(const std::string& name) const
{
    // Starting at the first line break skips the status line.
    size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = line.find(':');
        // The lengths are compared first, which keeps std::equal from running past the end of a
        // shorter line.
        if (colon != std::string::npos && colon == name.size() &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            return line.substr(v);
        }
        // On a last line without a line break this is npos, so the loop ends after that line has
        // been examined.
        start = end;
    }
    return std::nullopt;
}

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    auto encode = [&out](const std::string& text) {
        // Taken as unsigned so that bytes above 127 are valid for isalnum and print as two digits:
        // the two UTF-8 bytes of "é" become %C3%A9. A space becomes %20, not a plus sign.
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
    };
    for (const auto& [name, value] : fields) {
        // Any earlier field has left at least its "=", so this is true from the second field on,
        // even if the first had an empty name and value.
        if (!out.empty())
            out += '&';
        encode(name);
        out += '=';
        encode(value);
    }
    return out;
}

// The path in progress_ is used while script_ is being initialised, so progress_ has to be
// declared before it.
ClientRun::ClientRun(int port, const std::vector<Session>& sessions)
    : script_({"remote_client.py"}, SessionsJson(port, sessions, progress_ / "replies"))
{
}

// The client's progress file is measured by its size, one byte standing for one reply; until the
// file exists the count is 0. The main loop is not run, so calls posted to the main thread stay
// queued meanwhile.
bool ClientRun::WaitForRepliesWithoutMainLoop(int count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto replies = [this] {
        struct stat st {};
        return stat((progress_ / "replies").c_str(), &st) == 0 ? static_cast<int>(st.st_size) : 0;
    };
    while (replies() < count) {
        // Counts once more after the client has ended or time has run out, because the last reply
        // may have been noted since the loop's test.
        if (Done() || std::chrono::steady_clock::now() >= deadline)
            return replies() >= count;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits for a call to be queued without running it: the main loop stays still, so the call is
// still pending on return.
bool ClientRun::AwaitPostedCall(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (PN::MainThreadCaller().QueuedCalls() == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::vector<Reply>> ClientRun::Finish(std::chrono::seconds limit)
{
    const auto [exitCode, output] = script_.Finish(limit);
    EXPECT_EQ(exitCode, 0) << output;
    return ParseReplies(output);
}

std::vector<std::vector<Reply>> RunSessions(int port, std::vector<Session> sessions)
{
    ClientRun run(port, std::move(sessions));
    return run.Finish();
}

std::vector<Reply> RunSession(int port, Session session)
{
    auto sessions = RunSessions(port, {std::move(session)});
    return sessions.empty() ? std::vector<Reply>() : sessions[0];
}

Reply RunRequest(int port, Request request)
{
    auto replies = RunSession(port, Session{{std::move(request)}});
    return replies.empty() ? Reply() : replies[0];
}

ScriptRun::ScriptRun(const std::vector<std::string>& arguments, const std::string& input)
    : done_(std::make_shared<std::atomic<bool>>(false))
{
    std::vector<std::string> argv = {Python(), kSupport + arguments.at(0)};
    argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
    // The arguments are captured by value because they go out of scope while the thread runs. The
    // results are written before the flag is set, so whoever sees it set finds them complete. The
    // thread also writes through this, so the object must outlive it, which the destructor
    // ensures.
    thread_ = std::thread([this, argv, input, done = done_] {
        const ToolResult result = RunTool(argv, input);
        exitCode_ = result.exitCode;
        output_ = result.out;
        done->store(true);
    });
}

ScriptRun::~ScriptRun()
{
    // Destroying a thread that is still joinable ends the program, so a run that the test did not
    // finish is finished here.
    if (thread_.joinable())
        Finish();
}

std::pair<int, std::string> ScriptRun::Finish(std::chrono::seconds limit)
{
    // The main loop has to run while waiting, since the server may need the main thread to answer
    // the script; a plain join could leave both waiting for each other.
    EXPECT_TRUE(PNTest::TestMainLoop::Instance().RunUntil([this] { return Done(); }, limit))
        << "the script ran past its limit";
    thread_.join(); // a hung script is ended by the test's own timeout
    return {exitCode_, output_};
}

bool ScriptRun::WaitWithoutMainLoop(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Done();
}

std::string Eval(const std::string& code)
{
    std::string text;
    PN::WithGuile([&] {
        // The stubs are defined once per process, on the first call. Scheme state therefore lasts
        // from one test to the next, and SetUp resets the list of calls.
        static bool defined = [] {
            PN::RegisterHTTPServerSchemeProcedures();
            PN::DefineCorvelPrimitiveModule();
            scm_c_use_module("corvel-primitive");
            // New calls are put at the front of recorded-calls, so calls-of lists the latest
            // first. The digests are kept apart from the call, so the noted arguments are just the
            // id and the name.
            scm_c_eval_string(R"(
                (define (call-with-handler procedure . arguments) (apply procedure arguments))
                (define recorded-calls '())
                (define auth-answer #t)
                (define (note! . call) (set! recorded-calls (cons call recorded-calls)))
                (define auth-digests '())
                (define* (remote-auth-client id name #:optional (presented "") (issued ""))
                  (note! 'remote-auth-client id name)
                  (set! auth-digests (list presented issued))
                  auth-answer)
                (define forgotten-digests '())
                (define (remote-client-forgotten? digest) (and (member digest forgotten-digests) #t))
                (define (remote-move-start) (note! 'remote-move-start))
                (define (remote-play-pause) (note! 'remote-play-pause))
                (define (remote-move-end) (note! 'remote-move-end))
                (define (remote-record) (note! 'remote-record))
                (define (remote-place-marker) (note! 'remote-place-marker))
                (define (calls-of name) (filter (lambda (c) (eq? (car c) name)) recorded-calls))
            )");
            return true;
        }();
        (void)defined;
        SCM value = scm_c_eval_string(code.c_str());
        // The "~a" format writes a string without its quotes and a number as digits, which lets
        // callers use stoi. The C string is allocated for the caller, so it is copied and then
        // freed.
        char* utf8 = scm_to_utf8_string(scm_simple_format(SCM_BOOL_F, scm_from_utf8_string("~a"), scm_list_1(value)));
        text = utf8;
        std::free(utf8);
    });
    return text;
}

// Gives each test the same known state. The first port depends on the process id: 12345 % 200 is
// 145, which gives 4550, and neighbouring ids are ten ports apart.
void RemoteServerTest::SetUp()
{
    PN::HTTPServerOptions options;
    options.listenAddress = "127.0.0.1";
    options.announce = false;
    options.documentRoot = std::string(PN_SOURCE_DIR) + "/www";
    // Clear of 3000-3099, which the test of the port range holds, and of
    // the servers of test programs running beside this one.
    options.firstPort = 3100 + static_cast<int>(getpid() % 200) * 10;
    options.stateWait = std::chrono::milliseconds(5000);
    options.authWait = std::chrono::milliseconds(2000);
    PN::SetHTTPServerOptions(options);
    Eval("(set! recorded-calls '()) (set! auth-answer #t) (push-app-state '((title . \"test\")))");
}

void RemoteServerTest::TearDown()
{
    // The server is stopped first, since the options dropped next may hold a route that refers to
    // the test object.
    Eval("(stop-http-server)");
    PN::SetHTTPServerOptions(PN::HTTPServerOptions());
    PN::SetAllowedOrigin("");
}

int RemoteServerTest::StartWithRoute(const std::function<bool(mg_connection*, const mg_request_info*)>& route)
{
    PN::SetAllowedOrigin(kAllowedOrigin);
    // Copies the stored options so that the address, ports and waits from SetUp are kept and just
    // the route is added, before the server starts.
    PN::HTTPServerOptions options = PN::CurrentHTTPServerOptions();
    options.testRoute = route;
    PN::SetHTTPServerOptions(options);
    return Start();
}

int RemoteServerTest::Start()
{
    Eval("(run-http-server)");
    // Asks the server for its port, as it need not be the first one of the range.
    return std::stoi(Eval("(http-server-port)"));
}

int RemoteServerTest::Calls(const std::string& name)
{
    return std::stoi(Eval("(length (calls-of '" + name + "))"));
}

std::string RemoteServerTest::LastAuthArguments()
{
    // Takes the latest call and drops the procedure's name, leaving the id and the name. The "~s"
    // format keeps the quotes around strings, as in ("id" "name"); with no call the result is
    // empty.
    return Eval("(let ((c (calls-of 'remote-auth-client))) (if (null? c) \"\" (format #f \"~s\" (cdar c))))");
}

bool RemoteServerTest::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return PNTest::TestMainLoop::Instance().RunUntil(done, limit);
}

Request RemoteServerTest::Auth(const std::string& id, const std::string& name, const std::string& isTempID)
{
    Request r;
    r.path = "/auth";
    r.body = Form({{"clientName", name}, {"clientID", id}, {"isTempID", isTempID}});
    return r;
}

Request RemoteServerTest::Route(const std::string& path, const std::string& id, const std::string& fun)
{
    Request r;
    r.path = path;
    // An empty fun leaves the field out of the form altogether, which is not the same as sending
    // it empty.
    r.body = fun.empty() ? Form({{"clientID", id}}) : Form({{"clientID", id}, {"fun", fun}});
    return r;
}

} // namespace PNTest
