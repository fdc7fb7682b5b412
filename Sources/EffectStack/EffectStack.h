#pragma once
// A document's edit history: an undo list and a redo list of immutable edit
// nodes. The last node of the undo list is the document's current node; an
// edit pushes a node built on it, undo moves the current node to the redo
// list, redo moves it back. The stack keeps its processor connection pointed
// at the current node, so background processing always follows the top, and
// collects what the processor delivers (the top's overview trees and the
// changed ranges of its output), announcing each delivery through one
// callback; the owner then takes the updates:
//
//   stack.SetUpdateCallback([&](const PN::SoundEffectPtr&) { Redraw(stack.TakeUpdates()); });
//   stack.AddEffect(node);
//
// A stack belongs to the thread that owns its processor (the main thread for
// documents); it has no lock.

#include "EffectStack/EffectProcessor.h"
#include "EffectStack/SoundEffect.h"

#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>

namespace PN {

class EffectStack {
public:
    using UpdateCallback = boost::function<void(const SoundEffectPtr&)>;

    // On the given processor (null: the Global one). Starts with one empty
    // 2-channel node at 44100 frames per second.
    explicit EffectStack(EffectProcessor* processor = nullptr);
    // Unregisters first: the processor stops the nodes only this stack wanted.
    ~EffectStack();
    EffectStack(const EffectStack&) = delete;
    EffectStack& operator=(const EffectStack&) = delete;

    // Pushes the node as the new current node (clearing the redo list), or
    // replaces the current node. A node that cannot make its overview trees or
    // its sample data throws here, leaving the stack as it was.
    void AddEffect(SoundEffectPtr node, bool replaceCurrent = false);
    SoundEffectPtr CurrentEffect() const { return effects_.back(); }
    SoundDataPtr CurrentSoundData() const;
    // The overview trees the document shows.
    MCCache PreviewCache() const { return previewCache_; }

    void SetUpdateCallback(const UpdateCallback& callback) { callback_ = callback; }
    // The ranges changed since the last call (the union of every delivery),
    // and the newest delivered trees become the shown ones.
    MCEnsemble TakeUpdates();

    bool CanUndo() const { return effects_.size() > 1; }
    bool CanRedo() const { return !redo_.empty(); }
    // Each does nothing when it cannot act; the initial node is never undone.
    void Undo();
    void Redo();
    // Both lists become copies of the other's (the nodes are shared).
    void CopyHistoryFrom(const EffectStack& other);
    int UndoSteps() const { return static_cast<int>(effects_.size()) - 1; }
    int RedoSteps() const { return static_cast<int>(redo_.size()); }
    // Calls `function` once for every node reachable from either list.
    void ForEachEffect(const boost::function<void(const SoundEffectPtr&)>& function) const;

    void ResumeProcessing() { connection_.Resume(); }
    void PauseProcessing() { connection_.Pause(); }
    // The document became the active one: its node comes first.
    void SetHighPriority() { connection_.RequestHighPriority(); }
    // Whether the stack's processor is processing anything (any document's node
    // for the Global processor).
    bool IsProcessorBusy() const { return connection_.Processor()->IsBusy(); }
    EffectProcessor* Processor() const { return connection_.Processor(); }

    // The processor's delivery.
    void CachesUpdated(const MCCache& trees, const MCEnsemble& ranges, const SoundEffectPtr& node);
    // The refresh after the current node changed; `rebuild` rebuilds its trees first.
    void CurrentEffectChanged(bool rebuild);

private:
    std::vector<SoundEffectPtr> effects_;
    std::vector<SoundEffectPtr> redo_;
    MCEnsemble updated_;
    MCCache latestCache_;
    MCCache previewCache_;
    UpdateCallback callback_;
    // Last, so that it goes first.
    ProcessorConnection connection_;
};

// Processes `node` to completion before returning, by giving it a temporary
// stack and waiting until its whole tree has finished. Without a private
// processor it uses the Global one and runs on the main thread: from another
// thread the call is handed to the main thread and waited for. On the main
// thread it waits in a nested event loop (see SetFinishProcessingLoop), which
// serves every other event and posted call meanwhile: expect re-entrant calls.
// With a private processor it runs on the calling thread, which waits in its
// own run loop (the main thread in the nested event loop). Never throws: a
// failure leaves its text in `errorText` (when given) and is logged.
void FinishProcessingEffect(const SoundEffectPtr& node, bool usePrivateProcessor, std::string* errorText);

// For a job that reads `node`'s sound once from start to end (an export):
// true when every node of its tree reads now what processing would leave,
// after the one-pass scans some nodes need have run here (see
// SoundEffect::PrepareToReadAsProcessed); the job then reads without
// processing, and no cache file is filled for it. False leaves the rest for
// FinishProcessingEffect. On the main thread only; throws what a scan throws.
bool PrepareToReadOnce(const SoundEffectPtr& node);

// The main thread's nested event loop in which FinishProcessingEffect waits.
class NestedEventLoop {
public:
    virtual ~NestedEventLoop() = default;
    // Serves events until Exit; it may also return for reasons of its own.
    virtual void Run() = 0;
    // Makes Run return (or the next Run, when none runs).
    virtual void Exit() = 0;
};
using NestedEventLoopMaker = boost::function<std::unique_ptr<NestedEventLoop>()>;

// The GUI installs its event loop here at start-up (EffectStack/Gui), tests
// their own. Until then FinishProcessingEffect cannot wait on the main thread
// and reports that as its error.
void SetFinishProcessingLoop(NestedEventLoopMaker maker);

// The stack callback of FinishProcessingEffect: once `node` is tree-processed
// it ends `loop`, or without one the calling thread's run loop.
void StopWhenTreeProcessed(const SoundEffectPtr& delivered, const SoundEffectPtr& node, NestedEventLoop* loop);

} // namespace PN
