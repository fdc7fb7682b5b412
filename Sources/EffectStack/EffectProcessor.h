#pragma once
// Renders edit nodes in the background. Every client that shows or needs the
// output of an edit graph (each document's edit stack, FinishProcessingEffect)
// registers a ProcessorConnection and tells it its current top node. The
// processor keeps one node of each connection processing: the deepest node
// below the top that needs background work and is not finished (the
// high-priority connection's first). Each progress report of a node is taken
// on the processor's "EffectProcessor updater thread", which rebuilds the
// overview trees of the nodes it changes and maps the changed ranges up to
// each top; the results come back to the thread that owns the processor, where
// every interested connection's callback gets its top's trees and changed
// ranges. When a node finishes, each connection moves on to its next one.
//
//   PN::ProcessorConnection cnx(PN::EffectProcessor::Global(),
//       [this](const PN::MCCache& trees, const PN::MCEnsemble& changed, const PN::SoundEffectPtr& node) { ... });
//   cnx.SetEffect(top);
//
// Everything but the updater thread's work runs on the owner thread (the main
// thread for the Global processor); results computed for connections or nodes
// that have changed since are never delivered, but computed again.

#include "EffectStack/SoundEffect.h"
#include "PreviewCache/CacheNode.h"
#include "Utils/MCEnsemble.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

namespace PN {

class DelayedCallerProxy;
class ProcessorConnection;
class RunLoopThread;

using WeakCnx = boost::weak_ptr<ProcessorConnection>;

class EffectProcessor {
public:
    // Binds its results to the calling thread's run loop and starts the updater thread.
    EffectProcessor();
    // Every node it started must have been stopped (clients remove their
    // connections first); results still queued lapse.
    ~EffectProcessor();
    EffectProcessor(const EffectProcessor&) = delete;
    EffectProcessor& operator=(const EffectProcessor&) = delete;

    // The process-wide processor, made on first use, whose results go to the
    // thread of that use (the main thread in the program).
    static EffectProcessor* Global();

    // Whether any node is processing.
    bool IsBusy() const { return !processing_.empty(); }
    // The first node of the processing set (the high-priority client's), or null.
    SoundEffectPtr CurrentlyProcessing() const;
    // The slot is called with whether anything processes, each time the set is recomputed.
    boost::signals2::connection ConnectProcessingSignal(const boost::function<void(bool)>& slot);

    void AddConnection(ProcessorConnection* cnx);
    void RemoveConnection(ProcessorConnection* cnx);
    void SetHighPriority(ProcessorConnection* cnx);
    // Waits until every queued report has been handled, then recomputes the processing set.
    void EffectsChanged();
    // Queues the update work of a report of `node`, with its ranges when `withRanges`.
    void EffectHasProcessed(bool withRanges, const SoundEffectPtr& node, const MCEnsemble& ranges);

    // For tests: the processing set, in order.
    const std::vector<SoundEffectPtr>& ProcessingSet() const { return processing_; }

private:
    struct Relay;
    struct Signal;

    void UpdateProcessingSet();
    std::vector<SoundEffectPtr> CollectNodesToProcess() const;
    void EffectUpdated(const boost::weak_ptr<SoundEffect>& node);
    void ThreadUpdateCaches(const std::vector<SoundEffectPtr>& nodes, const std::vector<WeakCnx>& connections,
                            const SoundEffectPtr& node, int32_t count);
    void ThreadUpdateCachesImpl(const MCEnsemble& ranges, const std::vector<SoundEffectPtr>& nodes,
                                const std::vector<WeakCnx>& connections, const SoundEffectPtr& node,
                                int32_t count);
    void ProcessingResultsReady(const MCEnsemble& ranges, const SoundEffectPtr& node,
                                const std::vector<WeakCnx>& connections, const std::vector<MCCache>& caches,
                                const std::vector<MCEnsemble>& changed, bool finished, int32_t count);

    ProcessorConnection* highPriority_ = nullptr;
    std::vector<SoundEffectPtr> processing_;
    std::unique_ptr<DelayedCallerProxy> delayedCall_;
    std::unique_ptr<RunLoopThread> thread_;
    int32_t postCount_ = 0;
    int32_t changeMark_ = 0;
    std::vector<ProcessorConnection*> connections_;
    std::unique_ptr<Signal> processingSignal_;
    std::thread::id owner_;
    // Jobs posted to the updater thread and not yet finished: with none, there is nothing to wait for.
    std::atomic<int> jobsInFlight_{0};
    // What node observers call; it forgets the processor when the processor goes.
    std::shared_ptr<Relay> relay_;
};

// The deepest, leftmost node below `node` (dependencies before the node
// itself) that needs background work and is not finished; null when the tree
// is processed.
SoundEffectPtr FindNodeToProcess(const SoundEffectPtr& node);

// Whether `node` lies in the graph below `candidate` (or is it). `visited`
// holds candidates already found not to contain it.
bool DependsOn(const SoundEffectPtr& node, const SoundEffectPtr& candidate, std::set<const SoundEffect*>& visited);

class ProcessorConnection {
public:
    // The top's trees, the top's changed ranges and the node whose processing produced them.
    using Callback = boost::function<void(const MCCache&, const MCEnsemble&, const SoundEffectPtr&)>;

    // Registers itself with the processor.
    ProcessorConnection(EffectProcessor* processor, Callback callback);
    // Unregisters itself: the processor stops the nodes that only this client wanted.
    ~ProcessorConnection();
    ProcessorConnection(const ProcessorConnection&) = delete;
    ProcessorConnection& operator=(const ProcessorConnection&) = delete;

    EffectProcessor* Processor() const { return processor_; }
    const SoundEffectPtr& Effect() const { return effect_; }

    // The client's new top; processing follows at once unless paused.
    void SetEffect(const SoundEffectPtr& node);
    // Pausing keeps SetEffect and RequestHighPriority from taking effect until
    // Resume; the connection's node keeps taking part in processing.
    void Resume();
    void Pause();
    bool IsActive() const { return active_; }
    // Makes this client the one whose node comes first (unless paused).
    void RequestHighPriority();

private:
    friend class EffectProcessor;

    EffectProcessor* processor_;
    SoundEffectPtr effect_;
    bool active_ = true;
    // Only for weak pointers to hand to queued work; it deletes nothing.
    boost::shared_ptr<ProcessorConnection> self_;
    Callback callback_;
};

} // namespace PN
