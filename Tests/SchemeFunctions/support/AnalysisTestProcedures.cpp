// Procedures that the analysis tests use: nodes over sound files made by the
// outside tools, a node whose reading fails, the main loop pumped from
// Scheme, the tools' output, and a task that records where it was destroyed.

#include "Effects/support/FileNode.h"
#include "EffectStack/support/GraphTesting.h"
#include "FileFormats/RegisterFileFormats.h"
#include "MetaData/ImportedFormat.h"
#include "SchemeFunctions/BackgroundTaskClass.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SoundFile/FileFormat.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/RunLoop.h"

#include <libguile.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace PN {
namespace {

// (test-sound-file-node path): the file's samples as a node, with the format
// it was read with (its bit depth counts full-scale samples); #f when no
// format reads the file.
SCM test_sound_file_node(const std::string& path)
{
    static std::once_flag registered;
    std::call_once(registered, [] { RegisterFileFormats(); });
    ImportedFormat format;
    SoundDataPtr data = OpenWithFileFormats(path, format);
    if (!data)
        return SCM_BOOL_F;
    auto node = boost::make_shared<Testing::FileNode>(data);
    node->SetImportedFormat(format);
    return SchemeResult<sound_effect>::Make(sound_effect(SoundEffectPtr(node)));
}

class FailingNode : public Testing::SourceNode {
public:
    using SourceNode::SourceNode;

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt&, bool) const override
    {
        throw std::runtime_error("the test node cannot be read");
    }
};

sound_effect test_failing_node(int channels, double rate, SCM frames)
{
    return sound_effect(boost::make_shared<FailingNode>(channels, rate, scm_to_int64(frames)));
}

// (pump-main-loop-until thunk seconds): runs what is posted to the main thread
// until the thunk returns true; #f when it does not within the seconds.
bool pump_main_loop_until(SCM thunk, double seconds)
{
    static const bool installed = [] {
        PNTest::TestMainLoop::Instance().Install();
        return true;
    }();
    (void)installed;
    return PNTest::TestMainLoop::Instance().RunUntil([&] { return scm_is_true(scm_call_0(thunk)); },
                                                     std::chrono::milliseconds(int64_t(seconds * 1000)));
}

bool main_loop_pending()
{
    return PNTest::TestMainLoop::Instance().HasQueuedPass();
}

bool on_main_thread()
{
    return IsMainThread();
}

// (tool-output program arg ...): standard output and error of the tool, or #f
// when it fails.
SCM tool_output(SCM argv)
{
    const std::vector<std::string> args = FromSCM<std::vector<std::string>>(argv, 1, "tool-output");
    const std::string path = std::string(P_tmpdir) + "/pn-tool-output-" + std::to_string(getpid());
    const PNTest::ToolResult result = PNTest::RunToolWith(args, PNTest::OutputTo(path));
    const std::string text = PNTest::ReadFile(path);
    unlink(path.c_str());
    return result.exitCode == 0 ? scm_from_utf8_string(text.c_str()) : SCM_BOOL_F;
}

// Where each recording task was destroyed: #t on the main thread.
std::mutex destructionsMutex;
std::vector<bool> destructions; // guarded by destructionsMutex

class RecordingTask : public CancelableTask {
public:
    ~RecordingTask() override
    {
        std::lock_guard<std::mutex> lock(destructionsMutex);
        destructions.push_back(IsMainThread());
    }
    void Cancel() override {}
};

background_task test_recording_task()
{
    return background_task(CancelableTaskPtr(new RecordingTask));
}

SCM test_task_destructions()
{
    std::lock_guard<std::mutex> lock(destructionsMutex);
    SCM list = SCM_EOL;
    for (auto it = destructions.rbegin(); it != destructions.rend(); ++it)
        list = scm_cons(scm_from_bool(*it), list);
    return list;
}

} // namespace

void RegisterAnalysisTestProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("test-sound-file-node", test_sound_file_node),
        PN_SCHEME_PROCEDURE("test-failing-node", test_failing_node),
        PN_SCHEME_PROCEDURE("pump-main-loop-until", pump_main_loop_until),
        PN_SCHEME_PROCEDURE("main-loop-pending?", main_loop_pending),
        PN_SCHEME_PROCEDURE("on-main-thread?", on_main_thread),
        PN_SCHEME_PROCEDURE("tool-output", tool_output),
        PN_SCHEME_PROCEDURE("test-recording-task", test_recording_task),
        PN_SCHEME_PROCEDURE("test-task-destructions", test_task_destructions),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
