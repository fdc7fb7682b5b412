/*
 * Downloads files from small local HTTP servers and checks both what lands on disk and what the
 * callbacks are told. The fixture installs its own queue as the main run loop, so work posted
 * there runs only while a test drains the queue through Pump, on the test's own thread. A test
 * hands an Outcome to Start, pumps until that record shows the awaited state, then compares the
 * folder with what should be there. The early-failure test never pumps, because there the report
 * has to arrive before Start returns. The write-failure test does its download in a child process,
 * so that the file-size limit it sets stays there.
 */
#include "Utils/Download.h"

#include "Support/Diagnostics.h"
#include "Support/LoopbackServer.h"
#include "Utils/MainLoopPump.h"
#include "Utils/RunLoop.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>

namespace {

using PNTest::ReadFile;
using PNTest::ScratchFolder;
using Server = PNTest::LoopbackServer;

// Answers that break off: /announced promises 1000 bytes and sends 400,
// /chunked stops inside its chunks, /reset sends a length-less body and then
// resets the connection, /slow trickles 100000 announced bytes.
const char kBrokenServer[] = R"(
import socket, struct, sys, time, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(8)
def serve(c):
    request = b''
    while b'\r\n\r\n' not in request:
        data = c.recv(4096)
        if not data: return
        request += data
    path = request.split(b' ')[1]
    if path == b'/announced':
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n' + b'a' * 400)
    elif path == b'/chunked':
        c.sendall(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n190\r\n' + b'b' * 400 + b'\r\n')
    elif path == b'/reset':
        c.sendall(b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n' + b'c' * 400)
        time.sleep(0.1)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    elif path == b'/slow':
        c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n')
        try:
            for i in range(100):
                c.sendall(b'd' * 1000); time.sleep(0.05)
        except OSError: pass
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

class Download : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The installed function holds `this` and only stores each pass; nothing runs until Pump
        // or TearDown drains the queue.
        PN::InstallMainRunLoop([this](const boost::function<void()>& pass) { queue_.Push(pass); });
        // The sound file lies in the folder that the file server publishes, so "/source.wav"
        // reaches it.
        source_ = served_ / "source.wav";
        // A real sound file as the payload, made by an outside tool.
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", source_, "synth", "3", "sine", "440"}),
                  "");
    }

    // The driver goes with the queue it pushes to: the tests after this one
    // post to the main loop too.
    void TearDown() override
    {
        // A pass may push further passes while it runs, so this drains until nothing is left, and
        // only then takes the driver away.
        while (queue_.Drain()) {
        }
        PN::InstallMainRunLoop({});
    }

    // Runs main-thread passes until `done` holds (or ten seconds pass).
    bool Pump(const std::function<bool()>& done, double seconds = 10)
    {
        // `done` is looked at only after the queue is empty, so it sees the effect of everything
        // posted so far. A condition that is never true turns this into "run passes for that
        // long", which is how the tests show that nothing more arrives.
        return PNTest::WaitFor([&] {
            while (queue_.Drain()) {
            }
            return done();
        }, seconds);
    }

    // What the callbacks reported. `reports` counts the completions beside the flag, so a second
    // one is noticed. `progress` keeps the (received, total) pairs in the order they came.
    struct Outcome {
        bool reported = false;
        int reports = 0;
        bool success = false;
        std::string message;
        std::vector<std::pair<int64_t, int64_t>> progress;
    };

    // Both callbacks keep a reference to `outcome`, so it has to live as long as a callback can
    // still run. The task is returned because dropping it leaves the download running, while
    // Cancel needs it.
    boost::shared_ptr<PN::DownloadToFileTask> Start(const std::string& url, const std::string& destination,
                                                    Outcome& outcome)
    {
        return PN::MakeDownloadToFileTask(
            url, destination, [&outcome](int64_t got, int64_t total) { outcome.progress.emplace_back(got, total); },
            [&outcome](bool success, const std::string& message) {
                outcome.reported = true;
                ++outcome.reports;
                outcome.success = success;
                outcome.message = message;
            });
    }

    // Everything in the folder except the destination: no temporary file may stay.
    std::set<std::string> Leftovers(const std::string& folder, const std::string& destination)
    {
        std::set<std::string> names;
        // Looks at one level only and compares whole path texts, so `destination` must be spelled
        // with the same folder text as `folder`.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().string() != destination)
                names.insert(entry.path().filename().string());
        return names;
    }

    // Descriptors of this process on files without a name in `folder`
    // (O_TMPFILE): /proc shows them as "<folder>/#<inode> (deleted)".
    static int UnnamedFilesOpenIn(const std::string& folder)
    {
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            // A descriptor can be closed between being listed and being read. The error code makes
            // such an entry a skipped one instead of an exception.
            std::error_code failed;
            const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
            // The added "/" makes this a match on whole folder names: files in "/tmp/ab" are not
            // counted for "/tmp/a".
            if (!failed && target.rfind(folder + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos)
                ++found;
        }
        return found;
    }

    PN::GuiCallQueue queue_;
    ScratchFolder served_;
    ScratchFolder target_;
    std::string source_;
};

} // namespace

TEST_F(Download, GoodFileArrivesIdenticalToTheSource)
{
    Server server({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "PORT", "--directory",
                   served_.Path()});
    const std::string destination = target_ / "new folder/copy.wav"; // one missing level is made
    PNTest::WriteFile(target_ / "old.wav", "old content");
    Outcome outcome;
    auto task = Start(server.URL("/source.wav"), destination, outcome);
    task.reset(); // the caller letting go does not stop the download
    ASSERT_TRUE(Pump([&] { return outcome.reported; }));
    EXPECT_TRUE(outcome.success) << outcome.message;
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(PNTest::RunTool({"cmp", source_, destination}).exitCode, 0);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(source_));
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back(), std::make_pair(size, size));
    // Strictly rising: a repeated byte count fails as well as a falling one.
    for (size_t i = 1; i < outcome.progress.size(); ++i)
        EXPECT_LT(outcome.progress[i - 1].first, outcome.progress[i].first);
    EXPECT_TRUE(Leftovers(target_ / "new folder", destination).empty());
    // Keeps running passes after the result, so that a second completion report would still be
    // counted below.
    Pump([] { return false; }, 0.2);
    EXPECT_EQ(outcome.reports, 1);
}

TEST_F(Download, FailuresLeaveTheDestinationUntouched)
{
    Server files({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "PORT", "--directory",
                  served_.Path()});
    Server broken({"/usr/bin/python3", "-c", kBrokenServer, "PORT"});
    // Each way of breaking off differs in what gives it away. /announced falls short of its
    // length, 400 of 1000 bytes. /chunked sends one chunk of hexadecimal 190, which is 400 bytes,
    // and never the closing empty chunk. /reset names no length, so only the reset itself tells
    // the broken body from a finished one; the zero linger time makes close() send it.
    struct Case {
        std::string url;
        std::string message; // empty: any message
    } cases[] = {
        {files.URL("/missing.wav"), "HTTP error: 404"},
        {broken.URL("/announced"), "Download incomplete: got 400 of 1000 bytes."},
        {broken.URL("/chunked"), ""},
        {broken.URL("/reset"), ""},
    };
    const std::string destination = target_ / "song.wav";
    for (const auto& c : cases) {
        // Written anew for each case, so damage done by one case can't show up as a failure of the
        // next.
        PNTest::WriteFile(destination, "the user's file");
        Outcome outcome;
        auto task = Start(c.url, destination, outcome);
        ASSERT_TRUE(Pump([&] { return outcome.reported; })) << c.url;
        EXPECT_FALSE(outcome.success) << c.url;
        if (c.message.empty()) {
            EXPECT_FALSE(outcome.message.empty()) << c.url;
        } else {
            EXPECT_EQ(outcome.message, c.message) << c.url;
        }
        EXPECT_EQ(ReadFile(destination), "the user's file") << c.url;
        EXPECT_TRUE(Leftovers(target_.Path(), destination).empty()) << c.url;
    }
}

TEST_F(Download, EarlyFailuresAreReportedBeforeTheCallReturns)
{
    // No server is started, as each case has to fail before a connection matters. The third one
    // lacks two folder levels, "no" and "no/such", while the download makes only the last level.
    struct Case {
        std::string url;
        std::string destination;
        std::string messageStart;
    } cases[] = {
        {"not a url", target_ / "a.wav", "Failed creating download request."},
        {"file:///etc/hostname", target_ / "a.wav", "Failed creating download request."},
        {"http://127.0.0.1:9/x", target_ / "no/such/a.wav", "Couldn't make destination folder: MakeDir, mkdir: "},
        // Outside the target folder, which stays empty.
        {"http://127.0.0.1:9/x", served_ / "locked.wav", "'" + served_ / "locked.wav" + "' is read-only"},
    };
    PNTest::WriteFile(served_ / "locked.wav", "the user's file");
    // The folder itself stays writable, so renaming a finished file over this one would succeed.
    // The refusal therefore has to come from looking at the file's own permissions.
    ASSERT_EQ(chmod((served_ / "locked.wav").c_str(), 0444), 0);
    for (const auto& c : cases) {
        Outcome outcome;
        auto task = Start(c.url, c.destination, outcome);
        // There is no Pump between Start and this line: the callback must have run inside the
        // call.
        EXPECT_TRUE(outcome.reported) << c.url;
        EXPECT_FALSE(outcome.success);
        // rfind with position 0 tests for a prefix. The mkdir message goes on with the system's
        // error text, which is left open here.
        EXPECT_EQ(outcome.message.rfind(c.messageStart, 0), 0u) << outcome.message;
    }
    // Also shows that the failed third case did not leave a folder "no" behind.
    EXPECT_TRUE(std::filesystem::is_empty(target_.Path()));
    EXPECT_EQ(ReadFile(served_ / "locked.wav"), "the user's file");
}

TEST_F(Download, CancelledDownloadReportsNothingAndDeletesItsTemporaryFile)
{
    // /slow sends 100 pieces of 1000 bytes with 50 ms between them, about five seconds in all, so
    // a cancel at the first progress report falls well inside the transfer.
    Server slow({"/usr/bin/python3", "-c", kBrokenServer, "PORT"});
    const std::string destination = target_ / "model.bin";
    PNTest::WriteFile(destination, "the installed model");
    Outcome outcome;
    auto task = Start(slow.URL("/slow"), destination, outcome);
    ASSERT_TRUE(Pump([&] { return !outcome.progress.empty(); }));
    EXPECT_EQ(outcome.progress.front().second, 100000);
    // The data goes to a temporary file that has no name until it is complete.
    EXPECT_GT(UnnamedFilesOpenIn(target_.Path()), 0) << "the data goes to a temporary file";
    EXPECT_TRUE(Leftovers(target_.Path(), destination).empty()) << "the unfinished download has a name";
    task->Cancel();
    const size_t reportsAtCancel = outcome.progress.size();
    EXPECT_TRUE(Leftovers(target_.Path(), destination).empty());
    // Passes that were already queued when Cancel was called run now, and must bring neither
    // progress nor a result.
    Pump([] { return false; }, 0.5);
    EXPECT_FALSE(outcome.reported);
    EXPECT_EQ(outcome.progress.size(), reportsAtCancel);
    EXPECT_EQ(ReadFile(destination), "the installed model");
}

TEST_F(Download, WriteFailureIsReportedOnce)
{
    // Its forked child starts the download's thread, which the thread
    // sanitizer refuses in a child of a process with threads of its own, as
    // the tests before can leave it (the collector's markers).
    if (!PNTest::InProcessOfItsOwn())
        return;
    Server files({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "PORT", "--directory",
                  served_.Path()});
    const std::string destination = target_ / "copy.wav";
    // A file-size limit stands in for a full disk: writes past it fail.
    const int status = PNTest::RunInChild([&] {
        // By default this signal ends the process when a write passes the limit. Ignored, the
        // write fails with an error that the download can report.
        signal(SIGXFSZ, SIG_IGN);
        // The source has 3 x 44100 x 2 = 264600 samples, so even at one byte each it is far longer
        // than this limit. The server was started earlier, by the parent, and is not limited.
        rlimit limit{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        Outcome outcome;
        auto task = Start(files.URL("/source.wav"), destination, outcome);
        // The exit code carries the verdict to the parent: 2 for no report in time, 3 for a wrong
        // or repeated one, 0 for the expected one. _exit skips the destructors, which in this copy
        // of the process would otherwise also clean up the parent's server and folders.
        if (!Pump([&] { return outcome.reported; }))
            _exit(2);
        Pump([] { return false; }, 0.2);
        _exit(outcome.reports == 1 && !outcome.success && outcome.message == "Could not write to file." ? 0 : 3);
    });
    EXPECT_EQ(status, 0);
    // Holds although the child ended without running destructors, so no partial file depends on
    // them for its removal.
    EXPECT_TRUE(std::filesystem::is_empty(target_.Path()));
}
