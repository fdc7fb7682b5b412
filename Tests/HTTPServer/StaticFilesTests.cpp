// The page's folder as a network client sees it: only regular files inside
// it, no names starting with ".", no symbolic links followed out of it, and
// byte ranges answered with a length that is what is sent.

#include "HTTPServer/HTTPServerOptions.h"
#include "HTTPServer/StaticFiles.h"
#include "HTTPServer/support/RemoteTesting.h"
#include "Support/RunTool.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace PNTest;

namespace {

const char kStaticPage[] = "<html><body>page</body></html>";
// 26 bytes, so that ranges are easy to read.
const char kStaticLetters[] = "abcdefghijklmnopqrstuvwxyz";

} // namespace

// Each test fills its own two folders and starts the server on one of them. The other stays
// outside the root, so its contents could reach a client only through a link.
class StaticFiles : public RemoteServerTest {
protected:
    // A folder with the page, a secret beside it (outside the root) and the
    // ways a file could be reached from outside.
    int StartOnFolder()
    {
        WriteFile(outside_ / "secret.txt", "SECRET");
        EXPECT_EQ(MakeFixture({"mkdir", "-p", root_ / "sub"}), "");
        WriteFile(root_ / "index.html", kStaticPage);
        WriteFile(root_ / "letters.txt", kStaticLetters);
        WriteFile(root_ / "sub/inner.css", "p{}");
        WriteFile(root_ / ".hidden", "HIDDEN");
        EXPECT_EQ(MakeFixture({"mkdir", "-p", root_ / ".git"}), "");
        WriteFile(root_ / ".git/config", "HIDDEN");
        // Three ways out of the root: a link to a folder, a link to a single file and a link to a
        // system folder. The targets exist, so a 404 is a refusal and not a dangling link.
        const std::pair<std::string, std::string> links[] = {
            {outside_.Path(), "link-out"}, {outside_ / "secret.txt", "secret-link.txt"}, {"/etc", "link-etc"}};
        for (const auto &[target, name] : links)
            EXPECT_EQ(symlink(target.c_str(), (root_ / name).c_str()), 0) << name << ": " << std::strerror(errno);
        // Opening a pipe for reading blocks until someone writes to it, so a server that opened it
        // before checking the file type would hang and the request would time out.
        EXPECT_EQ(mkfifo((root_ / "pipe.txt").c_str(), 0600), 0) << std::strerror(errno);
        // Starts from the options that SetUp has stored and changes just the root. They have to be
        // stored again before Start, which runs the server.
        PN::HTTPServerOptions options = PN::CurrentHTTPServerOptions();
        options.documentRoot = root_.Path();
        PN::SetHTTPServerOptions(options);
        return Start();
    }

    static Request Get(const std::string& path, const std::string& range = {})
    {
        Request r;
        r.method = "GET";
        r.path = path;
        if (!range.empty())
            r.headers.push_back({"Range", range});
        r.timeoutSeconds = 5;
        return r;
    }

    ScratchFolder outside_;
    ScratchFolder root_;
};

// Hidden names, links, pipes and folders all get the same 404 as a missing file, with an empty
// body, so the reply does not reveal what is there.
TEST_F(StaticFiles, OnlyRegularFilesInsideTheFolder)
{
    const int port = StartOnFolder();
    struct Case {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/", 200, kStaticPage},
        {"/index.html", 200, kStaticPage},
        {"/sub/inner.css", 200, "p{}"},
        {"/.hidden", 404, ""},
        {"/.git/config", 404, ""},
        {"/%2ehidden", 404, ""},
        {"/link-out/secret.txt", 404, ""},
        {"/secret-link.txt", 404, ""},
        {"/link-etc/passwd", 404, ""},
        {"/link-etc/hostname", 404, ""},
        {"/pipe.txt", 404, ""},
        {"/sub", 404, ""},
        {"/sub/", 404, ""},
        {"/missing.html", 404, ""},
    };
    std::vector<Session> sessions;
    // Each path gets a session of its own, so one that hangs or breaks its connection does not
    // spoil the others. Replies come back in the order of the cases, which the fixed indexes below
    // depend on.
    for (const Case& c : cases)
        sessions.push_back(Session{{Get(c.path)}});
    const auto replies = RunSessions(port, sessions);
    ASSERT_EQ(replies.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(replies[i].size(), 1u) << cases[i].path;
        const Reply& r = replies[i][0];
        EXPECT_EQ(r.status, cases[i].status) << cases[i].path << " " << r.error << "\n" << r.head;
        EXPECT_EQ(r.body, cases[i].body) << cases[i].path;
    }
    EXPECT_EQ(replies[0][0].Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(replies[2][0].Header("Content-Type"), "text/css; charset=utf-8");
}

TEST_F(StaticFiles, RangesAreServedOrRefusedWithTheLengthSent)
{
    const int port = StartOnFolder();
    // The last letter has index 25, so 20- is six bytes, -3 starts at 23 and 26- is past the end.
    // A range that cannot be used, whether reversed, malformed, multiple or too large, is ignored
    // and the whole file is sent with 200; the sound streams answer 400 to "bytes=a-5" instead.
    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* contentRange; // "" for none
    } cases[] = {
        {"bytes=0-4", 206, "abcde", "bytes 0-4/26"},
        {"bytes=20-", 206, "uvwxyz", "bytes 20-25/26"},
        {"bytes=-3", 206, "xyz", "bytes 23-25/26"},
        {"bytes=24-99", 206, "yz", "bytes 24-25/26"},
        {"bytes=-100", 200, kStaticLetters, ""},
        {"bytes=26-", 416, "", "bytes */26"},
        {"bytes=30-40", 416, "", "bytes */26"},
        // Numbers beyond 64 bits: the header cannot be read, so no range.
        {"bytes=0-18446744073709551616", 200, kStaticLetters, ""},
        {"bytes=18446744073709551615-", 200, kStaticLetters, ""},
        {"bytes=a-5", 200, kStaticLetters, ""},
        {"bytes=5-2", 200, kStaticLetters, ""},
        {"bytes=0-1,5-6", 200, kStaticLetters, ""},
    };
    // Each range on a kept-alive connection followed by the page: a reply
    // that sent more or less than it announced spoils the page's reply.
    std::vector<Session> sessions;
    for (const Case& c : cases)
        sessions.push_back(Session{{Get("/letters.txt", c.range), Get("/index.html")}});
    const auto replies = RunSessions(port, sessions);
    ASSERT_EQ(replies.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(replies[i].size(), 2u) << c.range;
        const Reply& r = replies[i][0];
        EXPECT_EQ(r.status, c.status) << c.range << " " << r.error << "\n" << r.head;
        EXPECT_EQ(r.body, c.body) << c.range;
        // Holds for the refused ranges too, which must announce a length of 0.
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(std::string(c.body).size())) << c.range;
        EXPECT_EQ(r.Header("Content-Range").value_or(""), c.contentRange) << c.range;
        // Surplus bytes from the first reply would be read as the start of this one, and missing
        // ones would be taken from it, so either mistake shows here.
        EXPECT_EQ(replies[i][1].status, 200) << c.range << " " << replies[i][1].error;
        EXPECT_EQ(replies[i][1].body, kStaticPage) << c.range;
    }
}

// The root maps to index.html and other paths are split at the slashes. One bad component refuses
// the whole path: "/a/../b" is not resolved to "/b", and an empty component, a leading dot, a
// backslash, a control character or a missing first slash gives no result.
TEST(StaticFileNames, PathsBelowTheRoot)
{
    using Components = std::vector<std::string>;
    struct Case {
        const char* uri;
        std::optional<Components> expected;
    } cases[] = {
        {"/", Components{"index.html"}},
        {"/a/b.js", Components{"a", "b.js"}},
        {"/a//b.js", std::nullopt},
        {"/../etc/passwd", std::nullopt},
        {"/a/../b", std::nullopt},
        {"/.well-known/x", std::nullopt},
        {"/a\\b", std::nullopt},
        {"/a\nb", std::nullopt},
        {"relative", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::StaticFileComponents(c.uri), c.expected) << c.uri;
}
