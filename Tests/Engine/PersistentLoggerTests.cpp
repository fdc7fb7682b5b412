// The edit journal: what each operation writes, how a cut-off journal is
// repaired, how the replay interprets undo, redo and positions, and a long
// random history replayed to the same audio and steps. jq is the oracle for
// the lines being JSON.

#include "EffectStack/NullEffect.h"
#include "EffectStack/EffectRegistry.h"
#include "EffectStack/support/GraphTesting.h"
#include "Effects/CombineEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/ScramblingEffect.h"
#include "Engine/PersistentLogger.h"
#include "Support/RunTool.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

using namespace PN;
using namespace PN::Testing;

namespace {

// A ramp source that saves itself, so that the journal can rebuild it.
class SavedRamp : public SourceNode {
public:
    // `base` sets one ramp apart from another in the rendered audio, which lets the tests tell
    // which edit a replay brought back.
    SavedRamp(PN::SampleTime frames, float base) : SourceNode(2, 48000, frames, base), frames_(frames), base_(base) {}

protected:
    void DoSerialize(Serial::MyValue value) const override
    {
        // The base class writes its part first. The three members after it are what the reader in
        // RegisterKinds needs, and "id" has to match the name registered there.
        SoundEffect::DoSerialize(value);
        value.Member("id").Set("test-ramp");
        value.Member("frames").Set(static_cast<long long>(frames_));
        // A float survives the way through double and back unchanged, so a rebuilt ramp has
        // exactly the same samples.
        value.Member("base").Set(double(base_));
    }

private:
    PN::SampleTime frames_;
    float base_;
};

void RegisterKinds()
{
    // SetUp runs for each test, but the registry is shared by the program, so the kinds are
    // registered only the first time.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterBuiltInEffects();
        // A ramp has no inputs, so the list of already rebuilt nodes is ignored.
        RegisterEffectDeserializer("test-ramp", [](Serial::MyConstValue v, const std::vector<SoundEffectPtr>&) {
            long long frames = 0;
            double base = 0;
            v.Member("frames").Get(frames);
            v.Member("base").Get(base);
            return boost::make_shared<SavedRamp>(frames, float(base));
        });
    });
}

// Reads the journal as one JSON value per line, in file order, so an index into the result is a
// line of the file.
std::vector<Serial::Value> Lines(const std::string& path)
{
    std::vector<Serial::Value> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Serial::Value v;
        Serial::Parse(line, v);
        lines.push_back(v);
    }
    return lines;
}

std::string Action(const Serial::Value& line) { return line.GetObject().at("action").GetString(); }

// A replay builds new nodes, so pointers can't be compared. The tests compare the audio instead,
// each channel over its full length.
std::vector<std::vector<float>> Render(const SoundEffectPtr& node)
{
    SoundDataPtr data = node->MakeSoundData(false);
    std::vector<std::vector<float>> channels;
    for (int c = 0; c < data->ChannelCount(); ++c) {
        std::vector<float> samples(size_t(data->MaxFrameCount()));
        data->GetSamplesForChannel(c, samples.data(), 0, PN::SampleTime(samples.size()));
        channels.push_back(samples);
    }
    return channels;
}

// The selection and the cursor are filled in so that a written state has contents to check; this
// cursor is the one expected as position 3 on channels 0 and 1.
UndoState Named(const std::string& name)
{
    UndoState state;
    state.name = name;
    state.selectionAfter = MCEnsemble(2, Ensemble::FromRanges({Range{1, 5}}));
    state.cursorAfter = CursorPosition(3, {0, 1});
    return state;
}

// Keeps what the replay hands over as an undo and a redo list of names.
struct Receiver : JournalReplayTarget {
    std::vector<std::string> applied, undone;
    std::vector<SoundEffectPtr> nodes;
    int firsts = 0, adds = 0, positions = 0;
    void AddState(const SoundEffectPtr& node, const UndoState& state, bool first) override
    {
        applied.push_back(state.name);
        nodes.push_back(node);
        // Adding the bool counts the calls flagged as first; a replay should make just one of
        // them.
        firsts += first;
        ++adds;
    }
    // Moves the latest name from one list to the other, so something must have been added before.
    // `nodes` is not shortened: as long as the undos come after all the adds, nodes[i] still
    // belongs to applied[i].
    void UndoOnce() override
    {
        undone.push_back(applied.back());
        applied.pop_back();
    }
    void RestorePosition(const MCEnsemble&, const CursorPosition&, const PN::VisibleArea&) override { ++positions; }
};

class Journal : public ::testing::Test {
protected:
    void SetUp() override { RegisterKinds(); }
    // `path_` is made from the folder, and members are initialised in the order written, so the
    // folder has to stay first.
    PNTest::ScratchFolder folder_;
    std::string path_ = folder_ / "edits.journal";
};

} // namespace

TEST_F(Journal, EachNodeIsWrittenOnceAfterItsDependencies)
{
    // The last node depends on the first both directly and through the scrambled one, so a writer
    // that followed each path would write the first node twice.
    auto a = boost::make_shared<SavedRamp>(1000, 0.0f);
    auto scrambled = boost::make_shared<ScramblingEffect>(a, Scrambling(Range{100, 300}));
    auto both = boost::make_shared<CombineEffect>(std::vector<SoundEffectPtr>{a, scrambled},
                                                  Combinations{{{1, 0, 0, 0, 200}}, {{0, 1, 0, 0, 1000}}},
                                                  std::vector<PN::SampleTime>{200, 1000}, 2);
    {
        // The block ends the journal's life before the file is read back.
        PersistentLogger journal(path_, false);
        // There is no file at the path yet, so there was nothing to read when the journal was
        // opened.
        EXPECT_FALSE(journal.WasReadable());
        journal.AddEffect(a, Named("first"));
        journal.AddEffect(a, Named("again"));
        journal.AddEffect(both, Named("combined"));
    }
    const auto lines = Lines(path_);
    std::vector<std::string> actions;
    for (const auto& line : lines)
        actions.push_back(Action(line));
    // `a` is written once, though it is added twice and used by two later nodes. Adding `both`
    // first writes the scrambled node it needs, then itself, then the edit.
    EXPECT_EQ(actions, (std::vector<std::string>{"new-effect", "add-effect", "add-effect", "new-effect", "new-effect",
                                                 "add-effect"}));
    Serial::MyConstValue first(lines[0]), second(lines[1]), third(lines[2]);
    int id1 = 0, id2 = 0;
    second.Member("effect-id").Get(id1);
    third.Member("effect-id").Get(id2);
    EXPECT_EQ(id1, 1);
    EXPECT_EQ(id2, 1);
    // Children are named by the number of their node in writing order: `a` is 1 and the scrambled
    // node 2, so the combination lists [1,2].
    EXPECT_EQ(Serial::ToJsonText(lines[3].GetObject().at("effect").GetObject().at("children")), "[1]");
    EXPECT_EQ(Serial::ToJsonText(lines[4].GetObject().at("effect").GetObject().at("children")), "[1,2]");
    EXPECT_EQ(lines[4].GetObject().at("effect").GetObject().at("id").GetString(), "combine");
    EXPECT_EQ(Serial::ToJsonText(lines[2].GetObject().at("state").GetObject().at("cur-after")),
              R"({"channels":[0,1],"position":3})");
    EXPECT_TRUE(PersistentLogger(path_, true).WasReadable());
}

TEST_F(Journal, AReadOnlyJournalWritesNothing)
{
    { std::ofstream(path_) << ""; }
    // Edits, undo and positions each have their own way into the file, so each is tried once on a
    // read-only journal.
    PersistentLogger journal(path_, true);
    journal.AddEffect(boost::make_shared<SavedRamp>(10, 0.0f), Named("x"));
    journal.Undo();
    journal.LogPosition(MCEnsemble(2), CursorPosition(0, {0}), PN::VisibleArea());
    EXPECT_EQ(PNTest::ReadFile(path_), "");
}

TEST_F(Journal, ReplayFollowsUndoRedoAndPositions)
{
    // In "aua" the second add throws away the undone first one, so only "2" is left. In "aarr" the
    // redos have nothing to bring back and change nothing. An undo before any add makes the replay
    // return no node, whatever follows it.
    struct Case {
        const char* name;
        const char* script; // a: add a new node, u: undo, r: redo, p: position
        int current;        // which added node is current (1-based), 0: none
        std::vector<std::string> applied, undone;
        // A position is handed over only if no step follows it: "aaup" restores one, but in "aapu"
        // the undo comes later and makes it out of date.
        int positions;
    } cases[] = {
        {"undo first", "uaa", 0, {}, {}, 0},
        {"add undo add", "aua", 2, {"2"}, {}, 0},
        {"add add undo", "aau", 1, {"1"}, {"2"}, 0},
        {"redo", "aaur", 2, {"1", "2"}, {}, 0},
        {"redo beyond", "aarr", 2, {"1", "2"}, {}, 0},
        {"position then undo", "aapu", 1, {"1"}, {"2"}, 0},
        {"undo then position", "aaup", 1, {"1"}, {"2"}, 1},
    };
    for (const Case& c : cases) {
        // The journal would go on with the file of the case before, so that file is removed first.
        std::remove(path_.c_str());
        std::vector<SoundEffectPtr> added;
        {
            PersistentLogger journal(path_, false);
            for (const char* s = c.script; *s; ++s) {
                if (*s == 'a') {
                    // The size is read before the push, so the first ramp has base 1, and the name
                    // on the next line, made after the push, is "1" as well.
                    added.push_back(boost::make_shared<SavedRamp>(100, float(added.size() + 1)));
                    journal.AddEffect(added.back(), Named(std::to_string(added.size())));
                } else if (*s == 'u') {
                    journal.Undo();
                } else if (*s == 'r') {
                    journal.Redo();
                } else {
                    journal.LogPosition(MCEnsemble(2), CursorPosition(4, {0}), PN::VisibleArea(Range{0, 50}, 100));
                }
            }
        }
        // The same journal is replayed twice, without and with a receiver, and both ways must end
        // at the same node. Each replay has its own freshly opened logger.
        PersistentLogger alone(path_, true);
        const SoundEffectPtr current = alone.Replay(false, nullptr);
        if (c.current == 0) {
            EXPECT_FALSE(current) << c.name;
            // With no current node there is no audio to compare, so the other checks are skipped.
            continue;
        }
        ASSERT_TRUE(current) << c.name;
        EXPECT_EQ(Render(current), Render(added[size_t(c.current - 1)])) << c.name;
        Receiver receiver;
        PersistentLogger replayed(path_, true);
        EXPECT_EQ(Render(replayed.Replay(false, &receiver)), Render(added[size_t(c.current - 1)])) << c.name;
        EXPECT_EQ(receiver.applied, c.applied) << c.name;
        EXPECT_EQ(receiver.undone, c.undone) << c.name;
        EXPECT_EQ(receiver.positions, c.positions) << c.name;
    }
}

TEST_F(Journal, AReplayHandsOverTheLastFortyEdits)
{
    {
        PersistentLogger journal(path_, false);
        // Of 45 edits the last 40 are numbers 6 to 45, which is why the first name handed over is
        // "6".
        for (int i = 1; i <= 45; ++i)
            journal.AddEffect(boost::make_shared<SavedRamp>(10, float(i)), Named(std::to_string(i)));
    }
    Receiver receiver;
    // Opened for writing, unlike most replays here, because the test adds another edit afterwards.
    PersistentLogger journal(path_, false);
    journal.Replay(false, &receiver);
    EXPECT_EQ(receiver.adds, 40);
    EXPECT_EQ(receiver.firsts, 1);
    EXPECT_EQ(receiver.applied.front(), "6");
    // Lines written after a replay go on with the journal's numbering.
    journal.AddEffect(boost::make_shared<SavedRamp>(10, 99.0f), Named("46"));
    // The journal is still open at this point, so the check also needs the new line to be in the
    // file without a close.
    const auto lines = Lines(path_);
    int id = 0;
    Serial::MyConstValue(lines.back()).Member("effect-id").Get(id);
    // The five edits not handed over still count: 45 nodes were written before, so the new one is
    // 46 and can't be confused with an older node.
    EXPECT_EQ(id, 46);
}

// An edit whose node this build cannot rebuild is reported and left out; the
// other edits stay, and the current node is the latest one rebuilt.
TEST_F(Journal, AnEditThatCannotBeRebuiltIsReportedAndTheRestKept)
{
    // The history is four adds and one undo, so edit 3 is current and 4 is undone. Losing 2 leaves
    // 1 and 3 applied. Losing 4 leaves the undo nothing to take back, so 3 must stay current
    // instead of being undone in its place. Losing the current 3 falls back to 2.
    struct Case {
        const char* name;
        int unknown; // which added node (1-based) the file names with an unknown kind
        bool receiver;
        int current;
        std::vector<std::string> applied, undone;
    } cases[] = {
        {"the middle edit, with a history", 2, true, 3, {"1", "3"}, {"4"}},
        {"the undone edit, with a history", 4, true, 3, {"1", "2", "3"}, {}},
        {"the current edit, alone", 3, false, 2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path_.c_str());
        std::vector<SoundEffectPtr> added;
        {
            PersistentLogger journal(path_, false);
            for (int i = 1; i <= 4; ++i) {
                added.push_back(boost::make_shared<SavedRamp>(100, float(i)));
                journal.AddEffect(added.back(), Named(std::to_string(i)));
            }
            journal.Undo();
        }
        std::string text = PNTest::ReadFile(path_);
        size_t at = std::string::npos;
        // Each ramp is written once, so the n-th match is the n-th node. The search starts at
        // npos, and npos + 1 wraps around to 0.
        for (int i = 0; i < c.unknown; ++i)
            at = text.find("\"test-ramp\"", at + 1);
        ASSERT_NE(at, std::string::npos);
        // Both names are 11 characters long with their quotes, so only the kind changes and the
        // line stays valid JSON.
        text.replace(at, 11, "\"lost-kind\"");
        PNTest::WriteFile(path_, text);

        Receiver receiver;
        std::vector<std::string> lost;
        PersistentLogger journal(path_, true);
        SoundEffectPtr current;
        ASSERT_NO_THROW(current = journal.Replay(false, c.receiver ? &receiver : nullptr, nullptr, &lost));
        ASSERT_TRUE(current);
        EXPECT_EQ(Render(current), Render(added[size_t(c.current - 1)]));
        // One lost node gives one message, even where an undo refers to the edit as well.
        EXPECT_EQ(lost, std::vector<std::string>{"couldn't instantiate effect"});
        EXPECT_EQ(receiver.applied, c.applied);
        EXPECT_EQ(receiver.undone, c.undone);
    }
}

TEST_F(Journal, ACutOffLastLineIsRepairedWithACopyBesideIt)
{
    {
        PersistentLogger journal(path_, false);
        journal.AddEffect(boost::make_shared<SavedRamp>(10, 1.0f), Named("1"));
    }
    const std::string complete = PNTest::ReadFile(path_);
    { std::ofstream(path_, std::ios::app) << R"({"action":"und)"; }
    const std::string damaged = PNTest::ReadFile(path_);

    // The read-only case has to come first: it leaves the damage in place, and the writable one
    // then repairs the same file.
    struct Case {
        const char* name;
        bool readOnly;
        bool repaired;
    } cases[] = {{"read only", true, false}, {"writable", false, true}};
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so a replay that never sets it fails the
        // check.
        bool repaired = !c.repaired;
        PersistentLogger journal(path_, c.readOnly);
        EXPECT_TRUE(journal.Replay(false, nullptr, &repaired)) << c.name;
        EXPECT_EQ(repaired, c.repaired) << c.name;
        EXPECT_EQ(PNTest::ReadFile(path_), c.repaired ? complete : damaged) << c.name;
    }
    // The copy keeps the damaged text, cut-off line included, while the journal itself is back to
    // its complete lines.
    EXPECT_EQ(PNTest::ReadFile(folder_ / "edits 2.journal"), damaged);
}

TEST_F(Journal, TwoHundredRandomStepsReplayToTheSameAudioAndHistory)
{
    // The seed is fixed and the numbers are taken with %, not through a standard distribution,
    // whose results differ between libraries. The same history is therefore built everywhere.
    std::mt19937 random(20261217);
    std::vector<std::pair<std::string, SoundEffectPtr>> applied{{"start", boost::make_shared<SavedRamp>(4000, 0.0f)}};
    std::vector<std::pair<std::string, SoundEffectPtr>> undone;
    {
        PersistentLogger journal(path_, false);
        journal.AddEffect(applied.back().second, Named("start"));
        for (int step = 0; step < 200; ++step) {
            const int op = int(random() % 10);
            const std::string name = "step " + std::to_string(step);
            // The start node is never undone, so `applied` keeps at least one entry and the calls
            // to back() below are valid. If an undo isn't possible, the step becomes a redo or a
            // new edit.
            if (op < 2 && applied.size() > 1) {
                undone.push_back(applied.back());
                applied.pop_back();
                journal.Undo();
            } else if (op < 3 && !undone.empty()) {
                applied.push_back(undone.back());
                undone.pop_back();
                journal.Redo();
            } else {
                SoundEffectPtr node;
                const SoundEffectPtr top = applied.back().second;
                const PN::SampleTime frames = top->MakeSoundData(false)->MaxFrameCount();
                // Extracts tend to shorten the audio, so a new ramp of 500 to 3499 frames takes
                // over once fewer than 10 frames are left, and now and then before that.
                if (op == 9 || frames < 10) {
                    node = boost::make_shared<SavedRamp>(PN::SampleTime(500 + random() % 3000), float(step));
                } else {
                    const PN::SampleTime a = PN::SampleTime(random() % uint32_t(frames));
                    const PN::SampleTime b = PN::SampleTime(random() % uint32_t(frames));
                    Scrambling pieces;
                    // The one added to the upper end keeps the range from being empty when both
                    // numbers are equal, and it still can't pass the end, as each number is below
                    // `frames`.
                    const PN::SampleTime low = std::min(a, b), high = std::max(a, b) + 1;
                    // Pieces in order: an extract keeps its ranges sorted.
                    if (low >= 2)
                        pieces.Add(Range{0, low / 2});
                    // With 500 and 1200 drawn from 4000 frames, the pieces are {0, 250} and {500,
                    // 1201}, which makes a node of 951 frames.
                    pieces.Add(Range{low, high});
                    node = boost::make_shared<ScramblingEffect>(top, pieces);
                }
                applied.emplace_back(name, node);
                // A new edit ends the chance to redo, and the replay has to come to the same
                // conclusion from the journal alone.
                undone.clear();
                journal.AddEffect(node, Named(name));
            }
            // Positions are scattered between the edits to show that they don't disturb the
            // history.
            if (step % 17 == 0)
                journal.LogPosition(MCEnsemble(2), CursorPosition(step, {0, 1}), PN::VisibleArea(Range{0, 100}, 4000));
        }
    }
    Receiver receiver;
    PersistentLogger journal(path_, false);
    const SoundEffectPtr current = journal.Replay(false, &receiver);
    ASSERT_TRUE(current);
    EXPECT_EQ(Render(current), Render(applied.back().second));

    std::vector<std::string> lastApplied, undoneNames;
    // The receiver gets at most 40 applied edits, so a longer list is compared from its last 40:
    // with 60 applied, from index 20.
    for (size_t i = applied.size() > 40 ? applied.size() - 40 : 0; i < applied.size(); ++i)
        lastApplied.push_back(applied[i].first);
    // Both lists put the step undone last at the end, so they compare without reversing.
    for (const auto& [name, node] : undone)
        undoneNames.push_back(name);
    EXPECT_EQ(receiver.applied, lastApplied);
    EXPECT_EQ(receiver.undone, undoneNames);
    // The receiver's first entry matches the entry that many places from the end of the full list,
    // which is what the index works out.
    for (size_t i = 0; i < receiver.applied.size(); ++i)
        EXPECT_EQ(Render(receiver.nodes[i]), Render(applied[applied.size() - receiver.applied.size() + i].second))
            << receiver.applied[i];

    // jq reads every line as one JSON value.
    const PNTest::ToolResult jq = PNTest::RunTool({"jq", "-c", ".", path_});
    // With -c jq prints each value on a line of its own, so the number of output lines is the
    // number of values read. Comparing it with the lines in the file shows that no line held more
    // or less than one.
    ASSERT_EQ(jq.exitCode, 0);
    size_t lines = 0;
    std::istringstream out(jq.out);
    for (std::string line; std::getline(out, line);)
        ++lines;
    EXPECT_EQ(lines, Lines(path_).size());
}
