#include "EffectStack/EffectProcessor.h"

#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/RunLoopThread.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <boost/signals2/signal.hpp>

namespace PN {

struct EffectProcessor::Signal {
    boost::signals2::signal<void(bool)> signal;
};

// What a node's observer calls. Observers are called on the main thread (where
// cache fillers report), which need not be the processor's own; the relay
// hands such calls to the owner's thread and drops them once the processor is gone.
//
// The relay's mutex is the processor's one lock; nothing else is taken under
// it except what EffectUpdated takes (the nodes' own locks, always after it).
// It is recursive because an update handled under it on the owner's thread
// may start or stop nodes, and a node may call its observer, this relay,
// again on the same thread before that returns.
struct EffectProcessor::Relay {
    std::recursive_mutex mutex;
    EffectProcessor* processor = nullptr; // guarded by mutex
};

namespace {

using UpdateMemo = std::map<const SoundEffect*, MCEnsemble>;

bool Contains(const std::vector<SoundEffectPtr>& nodes, const SoundEffectPtr& node)
{
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

// The changed ranges of `top`'s output, given the memo's entry for the
// processed node (of date `date`): each path up from it maps its ranges
// forward, and each node whose output changed rebuilds its trees, once. Below
// a node older than the processed one there is nothing to visit. Without
// recursion, so that a long history above a processing node costs no stack.
MCEnsemble PropagateUpdate(const SoundEffectPtr& top, int date, UpdateMemo& memo)
{
    if (auto found = memo.find(top.get()); found != memo.end())
        return found->second;
    struct Frame {
        SoundEffect* node;
        size_t next;         // the next dependency to look at
        int indexInParent;   // which dependency of the frame below this node is
        MCEnsemble changed;
    };
    std::vector<Frame> stack;
    stack.push_back({top.get(), 0, -1, MCEnsemble(top->ChannelCount())});
    for (;;) {
        const size_t f = stack.size() - 1;
        const auto& dependencies = stack[f].node->Dependencies();
        if (stack[f].next < dependencies.size()) {
            const size_t k = stack[f].next++;
            SoundEffect* dependency = dependencies[k].get();
            if (dependency->Date() < date)
                continue;
            if (auto found = memo.find(dependency); found != memo.end()) {
                stack[f].changed.Add(stack[f].node->TransformEnsemble(found->second, static_cast<int>(k), true, true));
                continue;
            }
            stack.push_back({dependency, 0, static_cast<int>(k), MCEnsemble(dependency->ChannelCount())});
            continue;
        }
        Frame done = std::move(stack.back());
        stack.pop_back();
        memo[done.node] = done.changed;
        if (!done.changed.Empty())
            done.node->BuildPreviewCache();
        if (stack.empty())
            return done.changed;
        Frame& parent = stack.back();
        parent.changed.Add(parent.node->TransformEnsemble(done.changed, done.indexInParent, true, true));
    }
}

} // namespace

SoundEffectPtr FindNodeToProcess(const SoundEffectPtr& root)
{
    if (!root || root->TreeProcessed())
        return nullptr;
    struct Frame {
        SoundEffectPtr node;
        size_t next;
    };
    std::set<const SoundEffect*> explored; // nothing to process below these
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& dependencies = frame.node->Dependencies();
        if (frame.next < dependencies.size()) {
            const SoundEffectPtr& dependency = dependencies[frame.next++];
            if (explored.count(dependency.get()))
                continue;
            if (dependency->TreeProcessed()) {
                explored.insert(dependency.get());
                continue;
            }
            stack.push_back({dependency, 0});
            continue;
        }
        SoundEffectPtr node = std::move(frame.node);
        stack.pop_back();
        if (node->NeedsProcessing() && !node->IsProcessed())
            return node;
        explored.insert(node.get());
    }
    return nullptr;
}

bool DependsOn(const SoundEffectPtr& node, const SoundEffectPtr& candidate, std::set<const SoundEffect*>& visited)
{
    if (!node || !candidate)
        return false;
    std::vector<const SoundEffect*> stack{candidate.get()};
    while (!stack.empty()) {
        const SoundEffect* c = stack.back();
        stack.pop_back();
        if (visited.count(c))
            continue;
        if (c == node.get())
            return true;
        // Dates grow with creation, and a node depends only on older ones.
        if (c->Date() < node->Date())
            continue;
        visited.insert(c);
        const auto& dependencies = c->Dependencies();
        for (auto it = dependencies.rbegin(); it != dependencies.rend(); ++it)
            stack.push_back(it->get());
    }
    return false;
}

// --- the processor

EffectProcessor::EffectProcessor()
    : delayedCall_(std::make_unique<DelayedCallerProxy>(false)),
      thread_(std::make_unique<RunLoopThread>("EffectProcessor updater thread", NewThreadQOS::Utility)),
      processingSignal_(std::make_unique<Signal>()), owner_(std::this_thread::get_id()),
      relay_(std::make_shared<Relay>())
{
    relay_->processor = this;
}

EffectProcessor::~EffectProcessor()
{
    processingSignal_->signal.disconnect_all_slots();
    connections_.clear();
    highPriority_ = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(relay_->mutex);
        relay_->processor = nullptr;
    }
    thread_.reset();       // a running job completes; queued ones never run
    delayedCall_.reset();  // results still queued for the owner lapse
    processing_.clear();
}

EffectProcessor* EffectProcessor::Global()
{
    // Never destroyed: nodes it processes may outlive the services (the
    // real-time trigger thread) that their fillers need while they stop.
    static EffectProcessor* processor = new EffectProcessor;
    return processor;
}

SoundEffectPtr EffectProcessor::CurrentlyProcessing() const
{
    return processing_.empty() ? nullptr : processing_.front();
}

boost::signals2::connection EffectProcessor::ConnectProcessingSignal(const boost::function<void(bool)>& slot)
{
    return processingSignal_->signal.connect(slot);
}

void EffectProcessor::AddConnection(ProcessorConnection* cnx)
{
    PN_ASSERT(std::find(connections_.begin(), connections_.end(), cnx) == connections_.end());
    connections_.push_back(cnx);
    EffectsChanged();
}

void EffectProcessor::RemoveConnection(ProcessorConnection* cnx)
{
    if (highPriority_ == cnx)
        highPriority_ = nullptr;
    auto it = std::find(connections_.begin(), connections_.end(), cnx);
    PN_ASSERT(it != connections_.end());
    if (it != connections_.end())
        connections_.erase(it);
    EffectsChanged();
}

void EffectProcessor::SetHighPriority(ProcessorConnection* cnx)
{
    PN_ASSERT(std::find(connections_.begin(), connections_.end(), cnx) != connections_.end());
    highPriority_ = cnx;
    EffectsChanged();
}

void EffectProcessor::EffectsChanged()
{
    // Every job posted so far must have handed its results to this thread,
    // so that all of them are recognised as stale below. With no job in
    // flight there is nothing to wait for.
    if (jobsInFlight_.load(std::memory_order_acquire) != 0)
        thread_->Flush();
    changeMark_ = postCount_;
    UpdateProcessingSet();
}

void EffectProcessor::UpdateProcessingSet()
{
    std::vector<SoundEffectPtr> wanted = CollectNodesToProcess();
    for (const SoundEffectPtr& node : processing_)
        if (!Contains(wanted, node))
            node->StopProcessing();
    const std::vector<SoundEffectPtr> old = std::move(processing_);
    processing_ = wanted;
    for (const SoundEffectPtr& node : wanted) {
        if (Contains(old, node))
            continue;
        std::shared_ptr<Relay> relay = relay_;
        boost::weak_ptr<SoundEffect> weak = node;
        node->StartProcessing([relay, weak] {
            std::lock_guard<std::recursive_mutex> lock(relay->mutex);
            EffectProcessor* processor = relay->processor;
            if (!processor)
                return;
            if (std::this_thread::get_id() == processor->owner_) {
                processor->EffectUpdated(weak);
                return;
            }
            processor->delayedCall_->Call([relay, weak] {
                std::lock_guard<std::recursive_mutex> relock(relay->mutex);
                if (relay->processor)
                    relay->processor->EffectUpdated(weak);
            });
        });
    }
    processingSignal_->signal(!processing_.empty());
}

std::vector<SoundEffectPtr> EffectProcessor::CollectNodesToProcess() const
{
    std::vector<SoundEffectPtr> wanted;
    SoundEffectPtr first;
    if (highPriority_ && highPriority_->effect_) {
        first = FindNodeToProcess(highPriority_->effect_);
        if (first)
            wanted.push_back(first);
    }
    for (const ProcessorConnection* cnx : connections_) {
        if (!cnx->effect_)
            continue;
        SoundEffectPtr candidate = FindNodeToProcess(cnx->effect_);
        if (candidate && candidate != first)
            wanted.push_back(candidate);
    }
    return wanted;
}

void EffectProcessor::EffectUpdated(const boost::weak_ptr<SoundEffect>& weak)
{
    if (SoundEffectPtr node = weak.lock())
        EffectHasProcessed(false, node, MCEnsemble());
}

void EffectProcessor::EffectHasProcessed(bool withRanges, const SoundEffectPtr& node, const MCEnsemble& ranges)
{
    std::vector<SoundEffectPtr> nodes;
    std::vector<WeakCnx> connections;
    for (const ProcessorConnection* cnx : connections_) {
        if (!cnx->effect_)
            continue;
        nodes.push_back(cnx->effect_);
        connections.push_back(WeakCnx(cnx->self_));
    }
    const int32_t count = postCount_++;
    jobsInFlight_.fetch_add(1, std::memory_order_relaxed);
    thread_->Post([this, withRanges, node, ranges, nodes, connections, count] {
        if (withRanges)
            ThreadUpdateCachesImpl(ranges, nodes, connections, node, count);
        else
            ThreadUpdateCaches(nodes, connections, node, count);
        jobsInFlight_.fetch_sub(1, std::memory_order_release);
    });
}

void EffectProcessor::ThreadUpdateCaches(const std::vector<SoundEffectPtr>& nodes,
                                         const std::vector<WeakCnx>& connections, const SoundEffectPtr& node,
                                         int32_t count)
{
    MCEnsemble ranges;
    try {
        ranges = node->UpdateCache(); // consumed: a second call gives only what came since
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Taking the progress of an edit failed: " << e;
        ranges = MCEnsemble(node->ChannelCount());
    }
    ThreadUpdateCachesImpl(ranges, nodes, connections, node, count);
}

void EffectProcessor::ThreadUpdateCachesImpl(const MCEnsemble& ranges, const std::vector<SoundEffectPtr>& nodes,
                                             const std::vector<WeakCnx>& connections, const SoundEffectPtr& node,
                                             int32_t count)
{
    const bool finished = node->IsProcessed();
    std::vector<MCCache> caches;
    std::vector<MCEnsemble> changed;
    std::vector<WeakCnx> delivered = connections;
    try {
        if (!nodes.empty())
            node->BuildPreviewCache(); // its trees from what it has computed so far
        for (const SoundEffectPtr& top : nodes) {
            UpdateMemo memo;
            memo[node.get()] = ranges;
            changed.push_back(PropagateUpdate(top, node->Date(), memo));
            caches.push_back(top->GetPreviewCache());
        }
    } catch (const std::exception& e) {
        // The node still moves on when it has finished; only the redraw is lost.
        PN_LOG_ERROR << "Updating the overview of an edit failed: " << e;
        caches.clear();
        changed.clear();
        delivered.clear();
    }
    delayedCall_->Call([this, ranges, node, delivered, caches, changed, finished, count] {
        ProcessingResultsReady(ranges, node, delivered, caches, changed, finished, count);
    });
}

void EffectProcessor::ProcessingResultsReady(const MCEnsemble& ranges, const SoundEffectPtr& node,
                                             const std::vector<WeakCnx>& connections,
                                             const std::vector<MCCache>& caches,
                                             const std::vector<MCEnsemble>& changed, bool finished, int32_t count)
{
    if (finished) {
        const std::string error = node->ProcessingError();
        if (!error.empty())
            PN_LOG_ERROR << "Effect processing failed: " << error;
        UpdateProcessingSet();
    }
    if (count < changeMark_) {
        // Computed for connections or tops that have changed since: computed
        // again for the current ones (the ranges cannot be taken from the node twice).
        EffectHasProcessed(true, node, ranges);
        return;
    }
    for (size_t i = 0; i < connections.size() && i < caches.size() && i < changed.size(); ++i) {
        boost::shared_ptr<ProcessorConnection> cnx = connections[i].lock();
        if (!cnx)
            continue;
        std::set<const SoundEffect*> visited;
        if (!changed[i].Empty() || (cnx->effect_ && DependsOn(node, cnx->effect_, visited)))
            cnx->callback_(caches[i], changed[i], node);
    }
}

// --- connections

ProcessorConnection::ProcessorConnection(EffectProcessor* processor, Callback callback)
    : processor_(processor), self_(this, [](ProcessorConnection*) {}), callback_(std::move(callback))
{
    processor_->AddConnection(this);
}

ProcessorConnection::~ProcessorConnection()
{
    processor_->RemoveConnection(this);
    callback_.clear();
    self_.reset();
    effect_.reset();
}

void ProcessorConnection::SetEffect(const SoundEffectPtr& node)
{
    effect_ = node;
    if (active_)
        processor_->EffectsChanged();
}

void ProcessorConnection::Resume()
{
    active_ = true;
    processor_->EffectsChanged();
}

void ProcessorConnection::Pause()
{
    active_ = false;
}

void ProcessorConnection::RequestHighPriority()
{
    if (active_)
        processor_->SetHighPriority(this);
}

} // namespace PN
