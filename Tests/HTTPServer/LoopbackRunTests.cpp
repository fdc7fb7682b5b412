// Twenty clients at once on loopback for a bounded time: sixteen following
// the state, four sending commands that change it.

#include "HTTPServer/HTTPServer.h"
#include "HTTPServer/HTTPServerOptions.h"
#include "HTTPServer/support/RemoteTesting.h"

using namespace PNTest;

class LoopbackRun : public RemoteServerTest {};

TEST_F(LoopbackRun, ThirtySecondsOfWellFormedReplies)
{
    // Each command changes the state, so that the long polls keep waking.
    Eval("(define command-count 0)"
         "(define (counted name) (lambda () (note! name) (set! command-count (+ 1 command-count))"
         "  (push-app-state `((commands . ,command-count) (last . ,(symbol->string name))))))"
         "(set! remote-move-start (counted 'remote-move-start))"
         "(set! remote-play-pause (counted 'remote-play-pause))"
         "(set! remote-move-end (counted 'remote-move-end))"
         "(set! remote-record (counted 'remote-record))"
         "(set! remote-place-marker (counted 'remote-place-marker))");
    // Twenty first contacts at once are each a question to the scripts, one
    // at a time on the main thread: on a loaded machine they may queue for
    // longer than the usual wait, and a refused contact is not what this
    // run is about (the safety tests are).
    PN::HTTPServerOptions options = PN::CurrentHTTPServerOptions();
    options.pendingAuthRequests = 20;
    options.authWait = std::chrono::seconds(30);
    PN::SetHTTPServerOptions(options);
    const int port = Start();
    ScriptRun run({"loopback_run.py", std::to_string(port), "30"});
    const auto [exitCode, output] = run.Finish(std::chrono::seconds(120));
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_EQ(output.find("\"problems\": []"), output.find("\"problems\"")) << output;
    EXPECT_GT(std::stoi(Eval("command-count")), 0) << output;
    Eval("(set! remote-move-start (lambda () (note! 'remote-move-start)))"
         "(set! remote-play-pause (lambda () (note! 'remote-play-pause)))"
         "(set! remote-move-end (lambda () (note! 'remote-move-end)))"
         "(set! remote-record (lambda () (note! 'remote-record)))"
         "(set! remote-place-marker (lambda () (note! 'remote-place-marker)))");
}
