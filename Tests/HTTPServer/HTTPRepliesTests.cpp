// Replies beyond the remote routes, reached through a test-only route: file
// downloads with byte ranges, status-only replies with their cross-origin
// lines, uploads into a folder, and URL coding.

#include "HTTPServer/HTTPReplies.h"
#include "HTTPServer/HTTPServer.h"
#include "HTTPServer/HTTPServerOptions.h"
#include "HTTPServer/URLCoding.h"
#include "HTTPServer/Uploads.h"
#include "HTTPServer/support/RemoteTesting.h"
#include "Support/RunTool.h"

#include <civetweb.h>

#include <cstring>
#include <filesystem>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PNTest;

TEST(URLCoding, Cases)
{
    // Each byte of the UTF-8 character is escaped separately, in lowercase hex.
    EXPECT_EQ(PN::URLEncode("a b/\xc3\xa9"), "a%20b%2f%c3%a9");
    EXPECT_EQ(PN::URLEncode("._-$,;~()Az09"), "._-$,;~()Az09");
    // The explicit length keeps the zero byte, at which a plain literal would end.
    EXPECT_EQ(PN::URLEncode(std::string("\0\xff", 2)), "%00%ff");
    // Decoding takes hex digits of either case and leaves incomplete or invalid escapes as they
    // are. A '+' stays a plus and doesn't become a space.
    struct Case {
        const char* in;
        const char* out;
    } decodes[] = {{"%41%4a%zz+", "AJ%zz+"}, {"%4", "%4"}, {"%", "%"}, {"%e9%C3%A9", "\xe9\xc3\xa9"}, {"", ""}};
    for (const auto& c : decodes)
        EXPECT_EQ(PN::URLDecode(c.in), c.out) << c.in;
    using Map = std::map<std::string, std::string>;
    // A repeated key keeps its last value. The '&' in "x&y=1" comes before any '=' and so belongs
    // to the key, and escapes are decoded after splitting, which is why "%26" doesn't start a new
    // pair.
    struct QueryCase {
        const char* in;
        Map out;
    } queries[] = {
        {nullptr, {}},
        {"", {}},
        {"a=1&b=2&a=3", {{"a", "3"}, {"b", "2"}}},
        {"x&y=1", {{"x&y", "1"}}},
        {"k", {{"k", ""}}},
        {"n%20m=v%26w", {{"n m", "v&w"}}},
    };
    for (const auto& c : queries)
        EXPECT_EQ(PN::ParseQueryString(c.in), c.out) << (c.in ? c.in : "(null)");
}

// Starts the server with a route that exposes the reply functions under fixed test paths, backed
// by a scratch folder holding a 1000-byte file and an empty upload folder.
class HTTPReplies : public RemoteServerTest {
protected:
    void SetUp() override
    {
        RemoteServerTest::SetUp();
        std::string bytes;
        // The bytes run A, H, O, V, C and so on, repeating after 26 because 7 and 26 share no
        // factor. A range that is off by a few bytes therefore yields a different body.
        for (int i = 0; i < 1000; ++i)
            bytes += static_cast<char>('A' + (i * 7) % 26);
        bytes_ = bytes;
        WriteFile(files_ / "data.bin", bytes_);
        std::filesystem::create_directory(files_ / "in");
        const std::string folder = files_.Path();
        // The folder path is captured by value, so the route holds its own copy and doesn't reach
        // into the fixture while serving.
        port_ = StartWithRoute([folder](mg_connection* connection, const mg_request_info* info) {
            const std::string uri = info->local_uri;
            if (uri == "/file") {
                PN::ServeFile(folder + "/data.bin", "application/octet-stream", connection, info);
            } else if (uri == "/folder") {
                PN::ServeFile(folder + "/in", "application/octet-stream", connection, info);
            } else if (uri == "/status") {
                PN::SendStatusReply(connection, info, 204);
            } else if (uri == "/upload") {
                std::string path;
                // The last argument is the size limit in bytes that the over-the-limit upload
                // cases run into.
                const bool ok = PN::ReceiveUploadToFile(connection, info, folder + "/in", "upload.bin", path, 1000);
                // Cuts the folder and the four characters of "/in/" off the path, so the reply is
                // the bare name under which the upload was stored.
                const std::string body = ok ? path.substr(folder.size() + 4) : "refused";
                // The connection is kept alive, so the client relies on the exact Content-Length
                // to find the end of the body.
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\nConnection: keep-alive\r\n\r\n" + body;
                mg_write(connection, reply.data(), reply.size());
            } else {
                return false;
            }
            return true;
        });
    }

    static Request Get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {})
    {
        Request r;
        r.method = "GET";
        r.path = path;
        r.headers = std::move(headers);
        return r;
    }

    ScratchFolder files_;
    std::string bytes_;
    int port_ = 0;
};

// A path that has a size but cannot be read as a file (a folder) is
// refused before any header promises its bytes.
TEST_F(HTTPReplies, WhatCannotBeReadAsAFileIsNotFound)
{
    // Asked once plainly and once with a range, because a folder must be refused on both paths.
    auto replies = RunSessions(port_, {Session{{Get("/folder")}}, Session{{Get("/folder", {{"Range", "bytes=0-9"}})}}});
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& session : replies) {
        ASSERT_EQ(session.size(), 1u);
        EXPECT_EQ(session[0].error, "");
        EXPECT_EQ(session[0].status, 404);
        EXPECT_EQ(session[0].Header("Content-Range"), std::nullopt);
        EXPECT_EQ(session[0].body, "");
    }
}

TEST_F(HTTPReplies, RangesOfAThousandByteFile)
{
    // Both ends of a range are inclusive, so "bytes=0-99" is 100 bytes. A suffix counts from the
    // end: "bytes=-100" starts at 1000 - 100 = 900. Reversed, multiple, foreign-unit and dashless
    // ranges are ignored and bring the whole file with status 200.
    struct Case {
        const char* range; // null: no Range header
        int status;
        const char* contentRange; // null: none
        int first;                // of the body within the file
        int length;
    } cases[] = {
        {nullptr, 200, nullptr, 0, 1000},
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=500-", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=5-2", 200, nullptr, 0, 1000},
        {"bytes=0-1,5-6", 200, nullptr, 0, 1000},
        {"items=0-1", 200, nullptr, 0, 1000},
        {"bytes=9", 200, nullptr, 0, 1000},
        {"bytes=5", 200, nullptr, 0, 1000},
        // Beyond the end: clamped, the whole file, unsatisfiable; unreadable: 400.
        {"bytes=900-2000", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-2000", 200, nullptr, 0, 1000},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=a-5", 400, nullptr, 0, 0},
    };
    // Each case gets a session of its own, so the replies line up with the cases by index.
    std::vector<Session> sessions;
    for (const auto& c : cases)
        sessions.push_back(Session{{c.range ? Get("/file", {{"Range", c.range}}) : Get("/file")}});
    auto replies = RunSessions(port_, sessions);
    ASSERT_EQ(replies.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string name = c.range ? c.range : "no range";
        ASSERT_EQ(replies[i].size(), 1u) << name;
        const Reply& r = replies[i][0];
        EXPECT_EQ(r.error, "") << name;
        EXPECT_EQ(r.status, c.status) << name;
        // Compared as optionals, so a missing header is told apart from one that is present but
        // empty.
        EXPECT_EQ(r.Header("Content-Range"), c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt)
            << name;
        // For the 416 and 400 cases the length is 0, which makes the expected body empty.
        EXPECT_EQ(r.body, bytes_.substr(c.first, c.length)) << name;
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(r.Header("Accept-Ranges"), "bytes") << name;
        }
        EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "http://remote.test") << name;
    }
}

TEST_F(HTTPReplies, CurlRangesMatchTheFile)
{
    if (!HaveTool("curl") || !HaveTool("cmp")) {
        GTEST_SKIP() << "curl or cmp missing";
    }
    // Bytes 123 to 579 inclusive are 579 - 123 + 1 = 457 bytes, the same range that curl asks for
    // below.
    WriteFile(files_ / "expected", bytes_.substr(123, 457));
    std::atomic<bool> done{false};
    ToolResult fetched, compared;
    // curl blocks its caller, so it runs on a second thread while this one keeps the main loop
    // going. Both results are written before the flag is set and are read after the join.
    std::thread client([&] {
        fetched = RunTool({"curl", "-s", "--max-time", "20", "-r", "123-579", "-o", files_ / "got",
                           "http://127.0.0.1:" + std::to_string(port_) + "/file"});
        compared = RunTool({"cmp", files_ / "expected", files_ / "got"});
        done = true;
    });
    PumpUntil([&] { return done.load(); });
    client.join();
    EXPECT_EQ(fetched.exitCode, 0);
    EXPECT_EQ(compared.exitCode, 0) << compared.out;
}

TEST_F(HTTPReplies, StatusRepliesNameOnlyTheAllowedOrigin)
{
    // A foreign origin, the allowed one and none at all must bring the same headers: the reply
    // names the configured origin and doesn't echo the one in the request.
    auto replies = RunSessions(port_, {Session{{Get("/status", {{"Origin", "http://evil.example"}})}},
                                       Session{{Get("/status", {{"Origin", "http://remote.test"}})}},
                                       Session{{Get("/status")}}});
    ASSERT_EQ(replies.size(), 3u);
    for (const auto& session : replies) {
        ASSERT_EQ(session.size(), 1u);
        // The comparison is on the raw head, so the order and spelling of these lines are fixed
        // along with their values.
        EXPECT_TRUE(session[0].head.starts_with("HTTP/1.1 204 OK\r\nContent-Type: text/plain\r\n"
                                                "Access-Control-Max-Age: 3628800\r\n"
                                                "Access-Control-Allow-Origin: http://remote.test\r\n"
                                                "Access-Control-Allow-Credentials: true\r\n"))
            << session[0].head;
        // Browsers reject a wildcard origin on requests with credentials, which the reply allows.
        EXPECT_EQ(session[0].head.find("*"), std::string::npos);
    }
}

TEST_F(HTTPReplies, Uploads)
{
    auto upload = [](std::vector<std::pair<std::string, std::string>> headers, const std::string& body) {
        Request r;
        r.path = "/upload";
        r.headers = std::move(headers);
        r.body = body;
        return r;
    };
    // The cases run in order against one folder and build on each other: "ten.bin" has to exist
    // before the second upload of that name can become "ten 2.bin". A declared size shorter than
    // the body cuts the file, here to 10 of 20 bytes, while one longer than the body refuses it.
    struct Case {
        const char* name;
        Request request;
        const char* reply;    // the file's name in the folder, or "refused"
        std::string contents; // of that file
    } cases[] = {
        {"declared size 0", upload({{"X-File-Size", "0"}}, "abc"), "refused", ""},
        {"size 10 of a 20-byte body", upload({{"X-File-Name", "ten.bin"}, {"X-File-Size", "10"}},
                                              "0123456789abcdefghij"), "ten.bin", "0123456789"},
        {"empty body", upload({{"X-File-Name", "empty.bin"}}, ""), "empty.bin", ""},
        {"default name", upload({}, "plain"), "upload.bin", "plain"},
        {"same name again", upload({{"X-File-Name", "ten.bin"}}, "second"), "ten 2.bin", "second"},
        {"dot dot", upload({{"X-File-Name", ".."}}, "x"), "refused", ""},
        {"folders dropped", upload({{"X-File-Name", "a/../b.txt"}}, "bee"), "b.txt", "bee"},
        {"declared size short of the body", upload({{"X-File-Name", "short.bin"}, {"X-File-Size", "50"}}, "abc"),
         "refused", ""},
        {"size not a number", upload({{"X-File-Name", "nan.bin"}, {"X-File-Size", "ten"}}, "abc"), "refused", ""},
        {"declared over the limit", upload({{"X-File-Name", "big.bin"}, {"X-File-Size", "5000"}}, "abc"),
         "refused", ""},
        {"body over the limit", upload({{"X-File-Name", "big.bin"}}, std::string(3000, 'b')), "refused", ""},
    };
    for (const auto& c : cases) {
        const Reply reply = RunRequest(port_, c.request);
        EXPECT_EQ(reply.body, c.reply) << c.name << " " << reply.error;
        // For a refused upload there is no file to read. The folder listing after the loop covers
        // those cases.
        if (std::string(c.reply) != "refused") {
            EXPECT_EQ(ReadFile(files_ / (std::string("in/") + c.reply)), c.contents) << c.name;
        }
    }
    // Refused uploads leave nothing behind.
    std::set<std::string> names;
    // Lists the whole folder, so a partial file left by a refused upload would show up as an extra
    // name. A new accepted case must be added to the expected set too.
    for (const auto& entry : std::filesystem::directory_iterator(files_ / "in"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"b.txt", "empty.bin", "ten 2.bin", "ten.bin", "upload.bin"}));
}

TEST_F(HTTPReplies, ConcurrentUploadsOfOneNameGetAFileEach)
{
    // From four addresses: one address may hold only so many connections at
    // once, and on a loaded machine all twenty are open together.
    std::vector<Session> sessions;
    for (int i = 0; i < 20; ++i) {
        Request r;
        r.path = "/upload";
        r.headers = {{"X-File-Name", "same.txt"}};
        r.body = "content " + std::to_string(i);
        sessions.push_back(Session{{r}, 0, "127.0.0." + std::to_string(2 + i % 4)});
    }
    auto replies = RunSessions(port_, sessions);
    ASSERT_EQ(replies.size(), 20u);
    std::set<std::string> files;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(replies[i].size(), 1u);
        ASSERT_EQ(replies[i][0].status, 200) << replies[i][0].error << "\n" << replies[i][0].head;
        const std::string name = replies[i][0].body;
        files.insert(name);
        // Reply i belongs to upload i, so the file it names must hold that upload's text. Two
        // uploads written into one file would fail here or in the count of distinct names.
        EXPECT_EQ(ReadFile(files_ / ("in/" + name)), "content " + std::to_string(i)) << name;
    }
    EXPECT_EQ(files.size(), 20u);
}

TEST(UploadChunks, AWriteTheDiskRefusesIsRefused)
{
    ScratchFolder folder;
    // The size limit and the ignored signal apply to the whole process, so they are set in a child
    // and don't affect later tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file size limit stands in for a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 5 bytes and the chunk has 10, so it can't be written in full. Going past
        // the limit raises SIGXFSZ, which would end the child by default; with the signal ignored,
        // the write reports an error instead.
        rlimit limit{5, 5};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string name = "full.bin";
        int fd = -1;
        // Name and descriptor are passed by pointer and updated: after the refusal the name holds
        // the full path and the descriptor must be back at -1.
        const bool taken = PN::WriteUploadChunk(folder.Path(), &name, &fd, "0123456789", 10);
        // An assertion failing in the child wouldn't reach the parent's test result, so the
        // outcome travels as the exit status. _exit also skips the destructors and the rest of the
        // test run.
        _exit(!taken && fd == -1 && name == folder / "full.bin" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal fails the first half of the condition, so a crash isn't mistaken
    // for success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
