/*
 * Appends a document's edits to a journal, one JSON record a line, and rebuilds the edit history
 * from it. A node is written once, after the nodes it depends on, and later records refer to it by
 * its journal id. For a replay, the lines are parsed, file names resolved, and the records applied
 * in order to a JournalHistory; nodes are then restored recursively and handed to the target as
 * undo states. Replay also fills journalIds_ and nextEffectId_, which the writing methods share,
 * so logging after a replay carries on with the journal's numbering.
 */
#include "Engine/PersistentLogger.h"

#include "EffectStack/CachedSoundEffect.h"
#include "EffectStack/EffectGraph.h"
#include "EffectStack/EffectRegistry.h"
#include "PreviewCache/MappedCacheCache.h"
#include "SoundFile/SoundCacheFile.h"
#include "Utils/Assert.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace PN {

namespace {

void ToValue(Serial::MyValue v, const UndoState& state)
{
    v.Member("name").Set(state.name);
    v.Member("sel-before").Set(state.selectionBefore);
    v.Member("sel-after").Set(state.selectionAfter);
    v.Member("cur-before").Set(state.cursorBefore);
    v.Member("cur-after").Set(state.cursorAfter);
}

// Every member is optional on reading, so a record that lacks one is still accepted.
void FromValue(Serial::MyConstValue v, UndoState& state)
{
    v.GetOptional("name", state.name);
    v.GetOptional("sel-before", state.selectionBefore);
    v.GetOptional("sel-after", state.selectionAfter);
    v.GetOptional("cur-before", state.cursorBefore);
    v.GetOptional("cur-after", state.cursorAfter);
}

// Names of cache files and artwork are kept relative to the journal's folder.
void ResolveFileNames(Serial::Value& value, const std::string& folder)
{
    // With the journal in /a/b, the name "x.dat" becomes "/a/b/x.dat"; empty and absolute names
    // stay as they are.
    auto resolve = [&folder](Serial::Value& name) {
        if (name.Type() == Serial::str_type && !name.GetString().empty() && !IsAbsolutePath(name.GetString()))
            name = Serial::Value(folder + "/" + name.GetString());
    };
    if (value.Type() == Serial::obj_type) {
        for (auto& [key, member] : value.GetObject()) {
            if (key == "cache-file" && member.Type() == Serial::obj_type) {
                auto& object = member.GetObject();
                if (auto found = object.find("filename"); found != object.end())
                    resolve(found->second);
            } else if (key == "artwork") {
                resolve(member);
            }
            // Descends into every member, because nodes and their descriptions can be nested at
            // any depth.
            ResolveFileNames(member, folder);
        }
    } else if (value.Type() == Serial::array_type) {
        for (Serial::Value& element : value.GetArray())
            ResolveFileNames(element, folder);
    }
}

// File names must have been resolved beforehand, since each SoundCacheFile is built from its
// description as it stands. The search does not go further into a description it has used.
void CollectCacheFiles(const Serial::Value& value, std::vector<std::shared_ptr<SoundCacheFile>>& out)
{
    if (value.Type() == Serial::obj_type) {
        for (const auto& [key, member] : value.GetObject()) {
            if (key == "cache-file" && member.Type() == Serial::obj_type)
                out.push_back(std::make_shared<SoundCacheFile>(Serial::MyConstValue(member)));
            else
                CollectCacheFiles(member, out);
        }
    } else if (value.Type() == Serial::array_type) {
        for (const Serial::Value& element : value.GetArray())
            CollectCacheFiles(element, out);
    }
}

// One add-effect record. The id is 0 for an edit logged without a node.
struct Entry {
    int effectId = 0;
    UndoState state;
};

// What the journal's records say once read in order: the nodes by journal
// id, the edits applied and undone, the position last logged and the cache
// offsets of the nodes processed.
struct JournalHistory {
    // Points into the vector of parsed records, which must outlive the history and must not grow
    // meanwhile.
    std::map<int, const Serial::Value*> nodes;
    int nextEffectId = 1;
    // The last element is the newest in both lists: the edit to undo next, and the edit to redo
    // next.
    std::vector<Entry> applied, undone;
    std::map<int, long long> offsets, mmapOffsets;
    bool positionValid = false;
    MCEnsemble selection;
    CursorPosition cursor;
    VisibleArea area;
};

// One kind of record applied to the history; false ends the replay there (an
// undo or redo with nothing to take back stands for a journal gone wrong).
using RecordHandler = bool (*)(JournalHistory&, const Serial::Value&, bool useCaches);

bool NewEffectRecord(JournalHistory& h, const Serial::Value& value, bool)
{
    int id = 0;
    Serial::MyConstValue(value).Member("effect").Member("effect-id").Get(id);
    h.nodes[id] = &value;
    // Ids are given out in rising order as records are written, so the last one read plus one is
    // free.
    h.nextEffectId = id + 1;
    return true;
}

// A new edit ends the chance to redo: add A, add B, undo, add C leaves A and C applied and nothing
// undone. The logged position belonged to the earlier state and is dropped.
bool AddEffectRecord(JournalHistory& h, const Serial::Value& value, bool)
{
    Serial::MyConstValue v(value);
    Entry entry;
    v.Member("effect-id").Get(entry.effectId);
    if (v.HasMember("state"))
        FromValue(v.Member("state"), entry.state);
    h.applied.push_back(entry);
    h.undone.clear();
    h.positionValid = false;
    return true;
}

// Moves the latest entry from one list to the other.
bool StepRecord(std::vector<Entry>& from, std::vector<Entry>& to, JournalHistory& h)
{
    if (from.empty())
        return false;
    to.push_back(from.back());
    from.pop_back();
    h.positionValid = false;
    return true;
}

// With A and B applied, an undo leaves A applied and B undone; a redo moves B back.
bool UndoRecord(JournalHistory& h, const Serial::Value&, bool) { return StepRecord(h.applied, h.undone, h); }
bool RedoRecord(JournalHistory& h, const Serial::Value&, bool) { return StepRecord(h.undone, h.applied, h); }

// Later edits, undos and redos clear the flag, so a position survives only if it was logged after
// the last of them.
bool PositionRecord(JournalHistory& h, const Serial::Value& value, bool)
{
    Serial::MyConstValue v(value);
    v.Member("selection").Get(h.selection);
    v.Member("cursor").Get(h.cursor);
    v.Member("visible-area").Get(h.area);
    h.positionValid = true;
    return true;
}

// A later record for the same node replaces its offset. Without caches the record is passed over
// and the replay goes on.
bool PreviewCacheRecord(JournalHistory& h, const Serial::Value& value, bool useCaches)
{
    if (!useCaches)
        return true;
    Serial::MyConstValue v(value);
    int id = 0;
    v.Member("effect-id").Get(id);
    long long offset = 0;
    if (v.GetOptional("offset", offset))
        h.offsets[id] = offset;
    if (v.GetOptional("offset-mmap", offset))
        h.mmapOffsets[id] = offset;
    return true;
}

// The records of a journal file, in order; a line that does not parse is
// logged and passed over. `completeEnd` is where the last whole line ends;
// `incomplete` says a last line lacks its newline (cut off while written).
std::vector<Serial::Value> ReadJournalRecords(const std::string& path, uint64_t& completeEnd, bool& incomplete)
{
    std::vector<Serial::Value> values;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    std::string line;
    uint64_t offset = 0;
    while (std::getline(in, line)) {
        // getline sets eof when it meets the end of the file before a newline. A file that ends in
        // a newline does not get here: its last read fails and ends the loop.
        if (in.eof()) {
            incomplete = true;
            break;
        }
        // Adds one for the newline. Whole lines of 10 and 20 characters followed by a cut one give
        // 11 + 21 = 32. Lines skipped below count as well, so the cut made by Replay does not
        // remove them.
        offset += line.size() + 1;
        completeEnd = offset;
        if (line.empty() || line[0] != '{')
            continue;
        Serial::Value value;
        try {
            Serial::Parse(line, value);
        } catch (const std::exception& e) {
            PN_LOG_WARN << "journal " << path << ": skipping a line that does not parse: " << e.what();
            continue;
        }
        values.push_back(std::move(value));
    }
    return values;
}

// Records of other actions are passed over.
const std::map<std::string, RecordHandler> kRecordHandlers = {
    {"new-effect", &NewEffectRecord}, {"add-effect", &AddEffectRecord},    {"undo", &UndoRecord},
    {"redo", &RedoRecord},            {"position", &PositionRecord},     {"preview-cache", &PreviewCacheRecord},
};

} // namespace

// Whether the file was readable is noted before the stream opens, because opening for append
// creates a missing file. Append mode keeps the records already there.
PersistentLogger::PersistentLogger(const std::string& path, bool readOnly)
    : path_(path), readOnly_(readOnly), wasReadable_(IsReadable(path))
{
    if (!readOnly_)
        out_.open(path_, std::ios::out | std::ios::app | std::ios::binary);
}

PersistentLogger::~PersistentLogger() = default;

bool PersistentLogger::CheckWritable() const
{
    PN_ASSERT(!readOnly_);
    return !readOnly_;
}

// The position, undo and redo methods rely on this check alone to leave a read-only journal
// untouched.
void PersistentLogger::WriteLine(const Serial::Value& line)
{
    if (!CheckWritable())
        return;
    Serial::Write(line, out_);
}

// Writes the dependencies first, so that reading in order finds each child before its parent. A
// new node made from new nodes A and B gives ids 1, 2 and 3, the third with children 1 and 2.
// Nodes are recognized by Date(), so one shared by several parents is written once.
void PersistentLogger::DumpEffect(const SoundEffectPtr& node)
{
    if (!node || !CheckWritable() || journalIds_.count(node->Date()))
        return;
    Serial::Array children;
    for (const SoundEffectPtr& dependency : node->Dependencies()) {
        DumpEffect(dependency);
        children.emplace_back(journalIds_[dependency->Date()]);
    }
    // Taken after the loop, as the recursion has used up ids for the children.
    const int id = nextEffectId_++;
    journalIds_[node->Date()] = id;
    Serial::Value line;
    Serial::MyValue v(line);
    v.Member("action").Set("new-effect");
    Serial::MyValue effect = v.Member("effect");
    effect.Member("effect-id").Set(id);
    effect.Member("children").Get() = Serial::Value(std::move(children));
    node->Serialize(effect);
    WriteLine(line);
}

void PersistentLogger::AddEffect(const SoundEffectPtr& node, const UndoState& state)
{
    if (!CheckWritable())
        return;
    // The node's record must precede the add-effect record that names its id.
    DumpEffect(node);
    Serial::Value line;
    Serial::MyValue v(line);
    v.Member("action").Set("add-effect");
    v.Member("effect-id").Set(node ? journalIds_[node->Date()] : 0);
    ToValue(v.Member("state"), state);
    WriteLine(line);
}

// Records where a node's preview trees were stored, so that a replay can find them by offset. With
// `store` false the trees go to background caching only and no record is written.
void PersistentLogger::EffectProcessed(const SoundEffectPtr& node, bool store)
{
    if (!CheckWritable())
        return;
    auto* cached = dynamic_cast<CachedSoundEffect*>(node.get());
    if (!cached)
        return;
    MappedCacheCache* mcc = TheMappedCacheCache();
    PN_ASSERT(mcc);
    // Without the store there is nowhere to put the trees: the journal then
    // only lacks the shortcut, and the replay rebuilds them.
    if (!mcc)
        return;
    const MCCache trees = cached->UpdatedCache();
    if (!store) {
        mcc->BGCaching(trees);
        return;
    }
    const long long offset = mcc->SaveMC(trees);
    // Looked up with find because operator[] would insert an id of 0, and DumpEffect would then
    // take the node for one already written.
    const auto found = journalIds_.find(node->Date());
    const int id = found == journalIds_.end() ? 0 : found->second;
    PN_ASSERT(id).Value("id", id);
    Serial::Value line;
    Serial::MyValue v(line);
    v.Member("action").Set("preview-cache");
    // Only this kind of offset is written here; the replay also accepts a plain "offset".
    v.Member("offset-mmap").Set(offset);
    v.Member("effect-id").Set(id);
    WriteLine(line);
}

void PersistentLogger::LogPosition(const MCEnsemble& selection, const CursorPosition& cursor, const VisibleArea& area)
{
    Serial::Value line;
    Serial::MyValue v(line);
    v.Member("action").Set("position");
    v.Member("selection").Set(selection);
    v.Member("cursor").Set(cursor);
    v.Member("visible-area").Set(area);
    WriteLine(line);
}

// The record names no edit: which one is meant follows from the order of the lines. Each undo and
// redo must therefore be logged as it happens, because a replay ends at one that has nothing to
// move.
void PersistentLogger::Undo()
{
    Serial::Value line;
    Serial::MyValue(line).Member("action").Set("undo");
    WriteLine(line);
}

void PersistentLogger::Redo()
{
    Serial::Value line;
    Serial::MyValue(line).Member("action").Set("redo");
    WriteLine(line);
}

// Without a target, returns the newest applied edit that can be restored and builds no undo
// history. With one, it hands over the states, steps back over the undone edits and restores the
// position; the result is then the last applied node restored. `repaired` and `lost` may be null.
SoundEffectPtr PersistentLogger::Replay(bool useCaches, JournalReplayTarget* target, bool* repaired,
                                        std::vector<std::string>* lost)
{
    if (repaired)
        *repaired = false;
    uint64_t completeEnd = 0;
    bool incomplete = false;
    std::vector<Serial::Value> values = ReadJournalRecords(path_, completeEnd, incomplete);
    // A cut-off last line must go before anything is appended: the next record would join it and
    // the two would make one line that does not parse.
    if (incomplete && !readOnly_) {
        const std::string backup = UniquePath(path_);
        if (!backup.empty()) {
            FDHandle from(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
            // O_EXCL makes the open fail if the name has been taken meanwhile, so no existing file
            // is overwritten.
            FDHandle to(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (from.Valid() && to.Valid()) {
                // The copy is synced to disk before the original is shortened.
                CopyFileContents(from.FD(), to.FD(), "journal backup");
                ::fsync(to.FD());
            }
        }
        // Buffered output is written out before the cut. The stream is in append mode, so later
        // records land at the new end.
        out_.flush();
        ResizeFile(path_, completeEnd);
        if (repaired)
            *repaired = true;
    }

    const std::string folder = ParentPath(path_);
    for (Serial::Value& value : values)
        ResolveFileNames(value, folder);

    JournalHistory history;
    // Starts from the current number, so a journal without nodes leaves it unchanged.
    history.nextEffectId = nextEffectId_;
    for (const Serial::Value& value : values) {
        std::string action;
        if (!Serial::MyConstValue(value).GetOptional("action", action))
            continue;
        const auto handler = kRecordHandlers.find(action);
        // A false from the handler ends the reading; what was gathered up to there is still
        // restored.
        if (handler != kRecordHandlers.end() && !handler->second(history, value, useCaches))
            break;
    }
    nextEffectId_ = history.nextEffectId;
    const std::map<int, const Serial::Value*>& index = history.nodes;
    const std::vector<Entry>& applied = history.applied;
    const std::vector<Entry>& undone = history.undone;
    const std::map<int, long long>& offsets = history.offsets;
    const std::map<int, long long>& mmapOffsets = history.mmapOffsets;

    std::map<int, SoundEffectPtr> restored;
    // Restores a node after its children, and each id once: edits that share a child get the same
    // object, as when they were logged. An exception from a child passes up, so an edit is lost
    // when anything below it is.
    std::function<SoundEffectPtr(int)> restore = [&](int id) -> SoundEffectPtr {
        if (auto done = restored.find(id); done != restored.end())
            return done->second;
        const auto found = index.find(id);
        if (found == index.end())
            throw std::runtime_error("effect indx not found");
        // A copy, so that the cache offset can be added without changing the parsed record. If
        // both kinds of offset are known, the mmap one is used.
        Serial::Value effect = Serial::MyConstValue(*found->second).Member("effect").Get();
        if (auto m = mmapOffsets.find(id); m != mmapOffsets.end())
            Serial::MyValue(effect).Member("preview-cache-offset-mmap").Set(m->second);
        else if (auto o = offsets.find(id); o != offsets.end())
            Serial::MyValue(effect).Member("preview-cache-offset").Set(o->second);
        std::vector<SoundEffectPtr> children;
        Serial::MyConstValue childIds = Serial::MyConstValue(effect).Member("children");
        for (size_t i = 0; i < childIds.Size(); ++i) {
            int child = 0;
            childIds.Element(i).Get(child);
            children.push_back(restore(child));
        }
        SoundEffectPtr node = DeserializeEffect(Serial::MyConstValue(effect), children);
        if (!node)
            throw std::runtime_error("couldn't instantiate effect");
        // Lets DumpEffect see that this node is already in the journal and EffectProcessed find
        // its id.
        journalIds_[node->Date()] = id;
        restored[id] = node;
        return node;
    };

    // One edit that cannot be rebuilt (a node kind this build lacks, say)
    // must not cost the user every other edit: it is reported and left out.
    std::map<int, std::string> failed;
    auto restoreOrReport = [&](int id) -> SoundEffectPtr {
        // An id that failed before is neither tried nor reported again.
        if (failed.count(id))
            return nullptr;
        try {
            return restore(id);
        } catch (const std::exception& e) {
            failed[id] = e.what();
            PN_LOG_ERROR << "journal " << path_ << ": edit " << id << " could not be restored: " << e.what();
            if (lost)
                lost->push_back(e.what());
            return nullptr;
        }
    };

    if (!target) {
        for (auto entry = applied.rbegin(); entry != applied.rend(); ++entry)
            if (SoundEffectPtr node = restoreOrReport(entry->effectId))
                return node;
        return SoundEffectPtr();
    }

    SoundEffectPtr result;
    const size_t n = applied.size(), r = undone.size();
    // If kReplayedUndoSteps were 100, then with 130 applied edits the first 30 would be skipped
    // and edits 30 to 129 handed over.
    const size_t firstHanded = n > size_t(kReplayedUndoSteps) ? n - size_t(kReplayedUndoSteps) : 0;
    bool first = true;
    size_t redoable = 0;
    for (size_t i = 0; i < n + r; ++i) {
        // Applied edits come first, then the undone ones from the back, which is the order a redo
        // would take. With A and B applied and D undone before C, `undone` is D, C and the order
        // handed over is A, B, C, D.
        const Entry& entry = i < n ? applied[i] : undone[r - 1 - (i - n)];
        SoundEffectPtr node = restoreOrReport(entry.effectId);
        if (!node)
            continue;
        if (i < n)
            result = node;
        // Older edits are still restored above, so their failures are reported and their ids
        // known; they just make no undo state.
        if (i < firstHanded)
            continue;
        // Counts only undone edits that were really handed over, so that the undo calls below
        // match them: in the example above, two calls lead from D back to B.
        if (i >= n)
            ++redoable;
        // Prepares the cached nodes of the whole tree before the target receives it. A replay
        // without a target returns earlier and leaves the files' deletion setting alone.
        CollectEffectTree(node, [](SoundEffectPtr each) {
            if (auto* cached = dynamic_cast<CachedSoundEffect*>(each.get())) {
                cached->Init();
                // Handles share their file's state: the node's file goes with the node.
                if (cached->HasCacheFile())
                    cached->CacheFile().SetUnlinkOnDestroy(true);
            }
        });
        target->AddState(node, entry.state, first);
        first = false;
    }
    for (size_t i = 0; i < redoable; ++i)
        target->UndoOnce();
    // Comes after the undo steps, because the position belongs to the state they lead to.
    if (history.positionValid)
        target->RestorePosition(history.selection, history.cursor, history.area);
    return result;
}

// Lists the cache files a journal names without building any node. All records count, those of
// undone edits included. Reading ends at the first line that does not parse, and the files found
// before it are returned.
std::vector<std::shared_ptr<SoundCacheFile>> JournalCacheFiles(const std::string& path)
{
    std::vector<std::shared_ptr<SoundCacheFile>> files;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    const std::string folder = ParentPath(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        Serial::Value value;
        try {
            Serial::Parse(line, value);
        } catch (const std::exception&) {
            break;
        }
        ResolveFileNames(value, folder);
        CollectCacheFiles(value, files);
    }
    return files;
}

} // namespace PN
