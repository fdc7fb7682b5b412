#pragma once
// The remote-control server under test: on 127.0.0.1 only, unannounced, with
// shortened waits, the scripts played by Scheme stand-ins that record their
// calls, and Python clients speaking raw HTTP on loopback while this (main)
// thread runs the main loop that the server's script calls need.

#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>


struct mg_connection;
struct mg_request_info;

namespace PNTest {

struct Request {
    std::string method = "POST";
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    double timeoutSeconds = 15;
    int afterMs = 0;
    // Unset: the session's cookies, as a browser sends them; set: this text
    // as the Cookie header ("" sends no cookie).
    std::optional<std::string> cookie;
};

struct Session {
    std::vector<Request> requests;
    int startMs = 0;
    // The loopback address the session's connections come from; empty: 127.0.0.1.
    std::string source = {};
};

struct Reply {
    int status = 0;
    std::string head; // status line and headers, without the blank line
    std::string body;
    double ms = 0;
    std::string error;

    // The value of the first header of that name (case-insensitive); nothing when absent.
    std::optional<std::string> Header(const std::string& name) const;
};

// URL-encodes name=value pairs joined by "&".
std::string Form(const std::vector<std::pair<std::string, std::string>>& fields);

// A support script run with arguments on a thread of its own.
class ScriptRun {
public:
    // `input` goes to the script's standard input.
    explicit ScriptRun(const std::vector<std::string>& arguments, const std::string& input = {});
    ~ScriptRun();
    bool Done() const { return done_->load(); }
    // Runs the main loop until the script has ended (bounded); its exit code and output.
    std::pair<int, std::string> Finish(std::chrono::seconds limit = std::chrono::seconds(120));
    // Waits (the main loop not running) until the script has ended or `limit` passed.
    bool WaitWithoutMainLoop(std::chrono::milliseconds limit);

private:
    std::shared_ptr<std::atomic<bool>> done_;
    int exitCode_ = -1;
    std::string output_;
    std::thread thread_;
};

// One run of the Python client with its sessions.
class ClientRun {
public:
    ClientRun(int port, const std::vector<Session>& sessions);
    bool Done() const { return script_.Done(); }
    // Waits (the main loop not running) until a script call has been posted
    // to the main thread.
    static bool AwaitPostedCall(std::chrono::milliseconds limit);
    bool WaitWithoutMainLoop(std::chrono::milliseconds limit) { return script_.WaitWithoutMainLoop(limit); }
    // Waits (the main loop not running) until the client has had `count`
    // replies of all its sessions, or failed requests, or `limit` passed.
    bool WaitForRepliesWithoutMainLoop(int count, std::chrono::milliseconds limit);
    // Runs the main loop until the client has finished (bounded), then its replies.
    std::vector<std::vector<Reply>> Finish(std::chrono::seconds limit = std::chrono::seconds(60));

private:
    // The client adds a byte to its file for each reply it has.
    ScratchFolder progress_;
    ScriptRun script_;
};

std::vector<std::vector<Reply>> RunSessions(int port, std::vector<Session> sessions);
std::vector<Reply> RunSession(int port, Session session);
Reply RunRequest(int port, Request request);

// Evaluates Scheme forms at top level (Guile mode); the last value as `display` writes it.
std::string Eval(const std::string& code);

// The fixture: the main loop installed, the stand-ins reset, loopback options set.
class RemoteServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // (run-http-server), then the port.
    int Start();
    // Start with a test-only route, which answers requests outside the four
    // routes, and kAllowedOrigin as the origin that replies name.
    static constexpr const char* kAllowedOrigin = "http://remote.test";
    int StartWithRoute(const std::function<bool(mg_connection*, const mg_request_info*)>& route);
    // How often a stand-in ran; the arguments of the last "remote-auth-client".
    int Calls(const std::string& name);
    std::string LastAuthArguments();
    // Runs the main loop until the predicate holds (bounded).
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // "/auth" accepted for this id; the session then carries the cookie.
    Request Auth(const std::string& id, const std::string& name = "phone", const std::string& isTempID = "false");
    Request Route(const std::string& path, const std::string& id, const std::string& fun = {});

    PNTest::TestMainLoopScope loop_;
};

} // namespace PNTest
