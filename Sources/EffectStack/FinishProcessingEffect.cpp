// Processing one node to completion while the caller waits: the scripts'
// "sound-effect-finish-processing" and everything that must read a finished
// sound (export, analysis).

#include "EffectStack/EffectStack.h"

#include "EffectStack/EffectGraph.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/ProcessSlot.h"
#include "Utils/RunLoop.h"

#include <mutex>
#include <set>
#include <stdexcept>

namespace PN {
namespace {

using LoopMakerSlot = ProcessSlot<struct LoopMakerTag, NestedEventLoopMaker>;

std::unique_ptr<NestedEventLoop> MakeNestedLoop()
{
    const NestedEventLoopMaker maker = LoopMakerSlot::Get();
    std::unique_ptr<NestedEventLoop> loop = maker ? maker() : nullptr;
    if (!loop)
        throw std::runtime_error("Processing cannot be finished here: the program has no event loop to wait in.");
    return loop;
}

void FinishOnThisThread(const SoundEffectPtr& node, bool usePrivateProcessor)
{
    const bool main = IsMainThread();
    std::unique_ptr<NestedEventLoop> loop = main ? MakeNestedLoop() : nullptr;
    std::unique_ptr<EffectProcessor> privateProcessor =
        usePrivateProcessor ? std::make_unique<EffectProcessor>() : nullptr;
    auto stack = std::make_unique<EffectStack>(privateProcessor ? privateProcessor.get() : EffectProcessor::Global());
    NestedEventLoop* rawLoop = loop.get();
    stack->SetUpdateCallback(
        [node, rawLoop](const SoundEffectPtr& delivered) { StopWhenTreeProcessed(delivered, node, rawLoop); });
    stack->AddEffect(node, false);
    // The node this stack needs comes first in the processor's set.
    stack->SetHighPriority();
    while (!node->TreeProcessed()) {
        if (loop)
            loop->Run();
        else
            RunCurrentRunLoop();
    }
    stack.reset();
    privateProcessor.reset();
    loop.reset();
    // A computation that failed has finished too, but what reads the node
    // next (an export, an analysis) must not take its missing part for sound.
    std::string failure;
    CollectEffectTree(node, [&failure](const SoundEffectPtr& n) {
        if (failure.empty() && n->NeedsProcessing())
            failure = n->ProcessingError();
    });
    if (!failure.empty())
        throw std::runtime_error(failure);
}

} // namespace

bool PrepareToReadOnce(const SoundEffectPtr& node)
{
    if (!node || node->TreeProcessed())
        return true;
    if (!IsMainThread())
        return false;
    // Dependencies first, without recursion: a node's scan reads what lies
    // below it, which must read as processed already.
    struct Frame {
        SoundEffect* node;
        size_t next;
    };
    std::set<const SoundEffect*> ready;
    std::vector<Frame> stack{{node.get(), 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& dependencies = frame.node->Dependencies();
        if (frame.next < dependencies.size()) {
            SoundEffect* dependency = dependencies[frame.next++].get();
            if (!ready.count(dependency) && !dependency->TreeProcessed())
                stack.push_back({dependency, 0});
            continue;
        }
        SoundEffect* done = frame.node;
        stack.pop_back();
        if (!done->PrepareToReadAsProcessed())
            return false;
        ready.insert(done);
    }
    return true;
}

void SetFinishProcessingLoop(NestedEventLoopMaker maker)
{
    LoopMakerSlot::Set(std::move(maker));
}

void StopWhenTreeProcessed(const SoundEffectPtr&, const SoundEffectPtr& node, NestedEventLoop* loop)
{
    if (!node->TreeProcessed())
        return;
    if (loop)
        loop->Exit();
    else
        MyRunLoop::Current()->Stop();
}

void FinishProcessingEffect(const SoundEffectPtr& node, bool usePrivateProcessor, std::string* errorText)
{
    if (errorText)
        errorText->clear();
    if (!node || node->TreeProcessed())
        return;
    if (!usePrivateProcessor && !IsMainThread()) {
        // The Global processor belongs to the main thread: the work is done there.
        try {
            MainThreadCaller().CallAndWait([&] { FinishProcessingEffect(node, false, errorText); });
        } catch (const std::exception& e) {
            if (errorText)
                *errorText = e.what();
            PN_LOG_ERROR << "Finish processing failed: " << e;
        }
        return;
    }
    try {
        FinishOnThisThread(node, usePrivateProcessor);
    } catch (const std::exception& e) {
        if (errorText)
            *errorText = e.what();
        PN_LOG_ERROR << "Finish processing failed: " << e;
    } catch (...) {
        if (errorText)
            *errorText = "Unknown exception.";
        PN_LOG_ERROR << "Finish processing failed";
    }
}

} // namespace PN
