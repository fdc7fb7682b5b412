#pragma once
// A journal of one document's editing, one JSON object per line, from which
// the document's state and history can be rebuilt after a crash: the nodes
// created (with their saved parameters), each edit with the selection and
// cursor before and after it, undo and redo steps, the last position, and
// where each node's overview trees were stored in the mapped cache store.
//
//   PN::PersistentLogger journal(path, false);
//   journal.AddEffect(node, {"Amplify", selBefore, selAfter, curBefore, curAfter});
//   journal.Undo();
//   ...
//   PN::PersistentLogger reader(path, false);
//   PN::SoundEffectPtr current = reader.Replay(true, &target, &repaired);
//
// Lines are flushed one by one, so a crash loses at most the line being
// written; the replay cuts such a line off (keeping a copy of the file).
// Main thread.

#include "EffectStack/SoundEffect.h"
#include "InterfaceEngine/CursorPosition.h"
#include "InterfaceEngine/VisibleArea.h"
#include "Utils/MCEnsemble.h"

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PN {

class SoundCacheFile;

namespace Serial {
class Value;
}

struct UndoState {
    std::string name;
    MCEnsemble selectionBefore;
    MCEnsemble selectionAfter;
    CursorPosition cursorBefore;
    CursorPosition cursorAfter;
};

// What a replay rebuilds the history into.
class JournalReplayTarget {
public:
    virtual ~JournalReplayTarget() = default;
    virtual void AddState(const SoundEffectPtr& node, const UndoState& state, bool first) = 0;
    virtual void UndoOnce() = 0;
    virtual void RestorePosition(const MCEnsemble& selection, const CursorPosition& cursor, const VisibleArea& area) = 0;
};

class PersistentLogger {
public:
    // Unless read only, opens the file for appending (creating it); a file
    // that cannot be opened loses the lines written later.
    PersistentLogger(const std::string& path, bool readOnly);
    ~PersistentLogger();
    PersistentLogger(const PersistentLogger&) = delete;
    PersistentLogger& operator=(const PersistentLogger&) = delete;

    // Writes the node, after every dependency not written yet, once per journal.
    void DumpEffect(const SoundEffectPtr& node);
    void AddEffect(const SoundEffectPtr& node, const UndoState& state);
    // For a node that keeps a cache: with `store`, stores its trees in the
    // mapped cache store and writes where; otherwise queues them for storing.
    void EffectProcessed(const SoundEffectPtr& node, bool store);
    void LogPosition(const MCEnsemble& selection, const CursorPosition& cursor, const VisibleArea& area);
    void Undo();
    void Redo();
    bool WasReadable() const { return wasReadable_; }

    // Rebuilds the current node (and, with a target, the history) from this
    // logger's file. The journal ids continue from the file's. An edit whose
    // node cannot be rebuilt ("effect indx not found", "couldn't instantiate
    // effect") is logged as an error, added to `lost` and left out; the rest
    // of the history stays, and the current node is the latest one rebuilt.
    SoundEffectPtr Replay(bool useCaches, JournalReplayTarget* target, bool* repaired = nullptr,
                          std::vector<std::string>* lost = nullptr);

    // The history handed to a target keeps at most this many applied edits.
    static constexpr int kReplayedUndoSteps = 40;

private:
    void WriteLine(const Serial::Value& line);
    bool CheckWritable() const;

    std::string path_;
    bool readOnly_;
    std::ofstream out_;
    std::map<int, int> journalIds_;
    int nextEffectId_ = 1;
    bool wasReadable_;
};

// Every sample cache file that the journal's lines name, in file order.
std::vector<std::shared_ptr<SoundCacheFile>> JournalCacheFiles(const std::string& path);

} // namespace PN
