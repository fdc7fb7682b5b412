// The transfer every client of the program makes, against a loopback server
// that answers with what it was sent.
#include "Platform/Curl/CurlTransfer.h"

#include "Support/LoopbackServer.h"
#include "Utils/Version.h"

namespace {

using Outcome = PN::CurlTransfer::Outcome;

// /agent answers with the request's User-Agent, /echo with a POST's body,
// /hop/N redirects to /hop/N-1 and /hop/0 says "arrived", /file redirects
// outside http, /bytes/N sends N bytes.
const char kEchoServer[] = R"(
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, location=None):
        self.send_response(status)
        if location: self.send_header('Location', location)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        parts = self.path.split('/')
        if parts[1] == 'agent':
            self.answer(200, self.headers.get('User-Agent', '(none)').encode())
        elif parts[1] == 'hop':
            n = int(parts[2])
            if n == 0: self.answer(200, b'arrived')
            else: self.answer(302, b'', '/hop/%d' % (n - 1))
        elif parts[1] == 'file':
            self.answer(302, b'', 'file:///etc/hostname')
        elif parts[1] == 'bytes':
            self.answer(200, b'x' * int(parts[2]))
        else:
            self.answer(404, b'')
    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        self.answer(200, body if self.headers.get('Content-Type') == 'text/plain' else b'(no type)')
    def log_message(self, *args): pass
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
)";

TEST(CurlTransfer, PolicyEveryClientShares)
{
    // Under -c the script sees the argument after its text as sys.argv[1], and it converts that to
    // a number, so the PORT entry has to reach it as the actual port.
    PNTest::LoopbackServer server({"/usr/bin/python3", "-c", kEchoServer, "PORT"});
    const std::string posted = "a=1&b=2";
    struct Case {
        const char* name;
        std::string url;
        // Counts the redirects that may be followed: /hop/3 needs three, so a limit of 2 fails.
        // Zero is different: the redirect itself is then the completed answer, with status 302.
        long maxRedirects;
        // The limit is inclusive: with 1000 allowed, 1000 bytes complete and 1001 end as tooLarge.
        // The rows with −1 are not limited.
        int64_t maxBytes;
        bool post;
        Outcome outcome;
        // The status of the last answer received. It stays 302 when following the redirect is what
        // failed, and is 0 when no HTTP exchange took place.
        long status;
        std::string body;
    } cases[] = {
        {"user agent", server.URL("/agent"), 10, -1, false, Outcome::completed, 200, "Peltrane/" PN_VERSION_TEXT},
        {"redirects followed", server.URL("/hop/3"), 10, -1, false, Outcome::completed, 200, "arrived"},
        {"too many redirects", server.URL("/hop/3"), 2, -1, false, Outcome::failed, 302, ""},
        {"no redirects followed", server.URL("/hop/1"), 0, -1, false, Outcome::completed, 302, ""},
        {"redirect out of http", server.URL("/file"), 10, -1, false, Outcome::failed, 302, ""},
        {"another scheme", "file:///etc/hostname", 10, -1, false, Outcome::failed, 0, ""},
        {"body at its limit", server.URL("/bytes/1000"), 10, 1000, false, Outcome::completed, 200,
         std::string(1000, 'x')},
        {"body over its limit", server.URL("/bytes/1001"), 10, 1000, false, Outcome::tooLarge, 200, ""},
        {"post with its headers", server.URL("/echo"), 10, -1, true, Outcome::completed, 200, posted},
    };
    for (const Case& c : cases) {
        PN::CurlRequest request;
        request.url = c.url;
        request.maxRedirects = c.maxRedirects;
        request.maxBytes = c.maxBytes;
        if (c.post) {
            // The request holds a pointer, so the posted text must outlive the transfer. The
            // server echoes the body only for text/plain, and libcurl's own default for a post is
            // another type, so the echo proves that the header was sent.
            request.postBody = &posted;
            request.headers = {"Content-Type: text/plain"};
        }
        PN::CurlTransfer transfer(request);
        std::string body;
        // A body may come in several pieces, so they are appended; returning true asks for the
        // next one.
        const Outcome outcome = transfer.Perform([&](const char* data, size_t size) {
            body.append(data, size);
            return true;
        });
        EXPECT_EQ(outcome, c.outcome) << c.name << ": " << transfer.Error();
        EXPECT_EQ(transfer.Status(), c.status) << c.name;
        // The body is compared only after completion, since a transfer that ended early may
        // already have handed over a part.
        if (c.outcome == Outcome::completed) {
            EXPECT_EQ(body, c.body) << c.name;
        }
        if (c.outcome == Outcome::failed) {
            EXPECT_FALSE(transfer.Error().empty()) << c.name;
        }
    }
}

TEST(CurlTransfer, StopsWhenTheHandlerRefusesOrTheCallerStops)
{
    PNTest::LoopbackServer server({"/usr/bin/python3", "-c", kEchoServer, "PORT"});
    struct Case {
        const char* name;
        bool refuse;
        bool stop;
        Outcome outcome;
    } cases[] = {
        {"refused", true, false, Outcome::refused},
        {"stopped", false, true, Outcome::stopped},
    };
    for (const Case& c : cases) {
        std::atomic<bool> stop{false};
        PN::CurlRequest request;
        // A million bytes come in many pieces, so a transfer that ignored the refusal or the flag
        // would call the handler again and be caught by the count.
        request.url = server.URL("/bytes/1000000");
        // The transfer watches the flag through this pointer, so the flag is declared before the
        // transfer and outlives it.
        request.stop = &stop;
        PN::CurlTransfer transfer(request);
        int calls = 0;
        const Outcome outcome = transfer.Perform([&](const char*, size_t) {
            ++calls;
            // Set from inside the first call, while the transfer is running. In the stopped case
            // the handler still returns true, so the flag alone has to end it.
            stop = c.stop;
            return !c.refuse;
        });
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_LT(transfer.ReceivedBytes(), 1000000) << c.name;
    }
}

TEST(CurlTransfer, NobodyListeningIsUnreachable)
{
    PN::CurlRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(PNTest::FreePort()) + "/";
    PN::CurlTransfer transfer(request);
    // The handler accepts everything, so the failure can only come from the connection.
    EXPECT_EQ(transfer.Perform([](const char*, size_t) { return true; }), Outcome::failed);
    // Tells a missing connection apart from other failures, which share the same outcome.
    EXPECT_TRUE(transfer.Unreachable()) << transfer.Error();
}

} // namespace
