// Saved edit nodes: the base keys, the registry that rebuilds nodes by
// identifier and its error lines, the null and identity nodes, and the tag
// differences a node saves. jq is the outside judge of the saved JSON text.

#include "EffectStack/EffectRegistry.h"
#include "EffectStack/IDEffect.h"
#include "EffectStack/MetaDataDiff.h"
#include "EffectStack/NullEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "MetaData/ImportedFormat.h"
#include "MetaData/Markers.h"
#include "MetaData/MetaDataImplWAV.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>
#include <libguile.h>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

Serial::Value Saved(const SoundEffect& node)
{
    Serial::Value value;
    node.Serialize(value);
    return value;
}

// The keys come in the order in which the object gives them, so a comparison with a fixed list
// checks that order as well as the names.
std::vector<std::string> Keys(const Serial::Value& value)
{
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.GetObject())
        keys.push_back(key);
    return keys;
}

Serial::Value FromJson(const std::string& text)
{
    Serial::Value value;
    Serial::Parse(text, value);
    return value;
}

// The lines logged while `body` runs, at the error level.
template <typename F>
std::vector<std::string> ErrorLines(F&& body)
{
    // The capture must exist before the body runs, as only lines logged during its lifetime are
    // found in it.
    LogCapture capture;
    body();
    std::vector<std::string> lines;
    for (const auto& [level, line] : capture.Lines())
        if (level == LogLevel::Error)
            lines.push_back(line);
    return lines;
}

// The length is compared first because the unsigned subtraction would wrap around when the tail is
// longer than the text.
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST(SavedEffect, FreshNodesSaveOnlyTheBaseKeysAndTheirIdentifier)
{
    auto null = boost::make_shared<NullEffect>(2, 44100.0);
    // The identity node is built from its dependency alone and takes over its 2 channels and 44100
    // rate, so both cases can expect the same values.
    auto id = boost::make_shared<IDEffect>(null);
    struct Case {
        SoundEffectPtr node;
        const char* id;
    } cases[] = {{null, "null"}, {id, "id"}};
    for (const Case& c : cases) {
        const Serial::Value value = Saved(*c.node);
        // An exact list, so a fresh node that also saved markers or tag differences it does not
        // have would fail here.
        EXPECT_EQ(Keys(value), (std::vector<std::string>{"channel-count", "date", "frame-rate", "id"})) << c.id;
        EXPECT_EQ(value.GetObject().at("id").GetString(), c.id);
        EXPECT_EQ(value.GetObject().at("date").GetInt64(), c.node->Date());
        EXPECT_EQ(value.GetObject().at("channel-count").GetInt64(), 2);
        EXPECT_EQ(value.GetObject().at("frame-rate").GetReal(), 44100.0);
    }
}

TEST(SavedEffect, RebuiltNodeSavesTheSameTextButForItsDate)
{
    ASSERT_TRUE(PNTest::HaveTool("jq"));
    auto source = boost::make_shared<NullEffect>(2, 44100.0);
    ImportedFormat original(16, 0);
    original.metadata.SetTitle("Field recording");
    original.metadata.SetAlbum("Walks");
    source->SetImportedFormat(original);

    auto withMarkers = boost::make_shared<IDEffect>(source);
    // Two markers share position 44100, and one name begins with a quotation mark, so both equal
    // positions and escaping must survive the text form.
    withMarkers->SetMarkers(Markers({{0, "start"}, {44100, "one second"}, {44100, "\"word"}}, false));
    auto withAdded = boost::make_shared<IDEffect>(withMarkers);
    // These are added to the markers inherited from the node below, unlike the case above, which
    // sets a whole list. An empty name must come back too.
    withAdded->AddMarkers({{100, ""}, {200, "Take#"}});
    auto withFormat = boost::make_shared<IDEffect>(source);
    // Starts from the format inherited from the source, so the album, which is not edited here,
    // stays equal to the source's.
    ImportedFormat edited = source->ImportedFormat();
    edited.bitDepth = 24;
    edited.floatingPoint = true;
    edited.metadata.SetTitle("Evening walk");
    edited.metadata.SetGenre("Ambience");
    edited.metadata.SetTrackNumber(3);
    BextChunk bext = edited.metadata.Bext();
    bext.SetDescription("Park, north gate");
    edited.metadata.SetBext(bext);
    withFormat->SetImportedFormat(edited);

    struct Case {
        const char* name;
        SoundEffectPtr node;
    } cases[] = {
        {"null source with format", source},
        {"markers set", withMarkers},
        {"markers added", withAdded},
        {"format and tags", withFormat},
        {"mono null", boost::make_shared<NullEffect>(1, 22050.0)},
    };
    for (const Case& c : cases) {
        const std::string text = Serial::ToJsonText(Saved(*c.node));
        // The dependencies are handed over separately: the saved value describes one node, and the
        // caller supplies the nodes beneath it.
        const SoundEffectPtr rebuilt = DeserializeEffect(FromJson(text), c.node->Dependencies());
        ASSERT_TRUE(rebuilt) << c.name;
        // The rebuilt node is given a new, later date and does not take back the one in the text.
        EXPECT_GT(rebuilt->Date(), c.node->Date()) << c.name;
        const std::string again = Serial::ToJsonText(Saved(*rebuilt));
        EXPECT_NE(text, again) << c.name; // the dates differ
        const auto withoutDate = [](const std::string& json) {
            // The -S option sorts the keys and -c prints on one line, so the comparison after
            // removing the date depends on the content and not on the layout.
            return PNTest::RunTool({"jq", "-cS", "del(.date)"}, json);
        };
        const PNTest::ToolResult first = withoutDate(text), second = withoutDate(again);
        // jq ends with an error on text that is not JSON, so a zero exit code also confirms that
        // the saved text can be read by another program.
        ASSERT_EQ(first.exitCode, 0) << c.name << ": " << text;
        EXPECT_EQ(first.out, second.out) << c.name;
        EXPECT_EQ(rebuilt->GetMarkers(), c.node->GetMarkers()) << c.name;
        EXPECT_EQ(rebuilt->ImportedFormat().metadata.Title(), c.node->ImportedFormat().metadata.Title()) << c.name;
    }
}

TEST(SavedEffect, TagDifferencesHoldOnlyWhatChangedAndComeBack)
{
    auto source = boost::make_shared<NullEffect>(2, 48000.0);
    ImportedFormat original(16, 0);
    // The album set below is touched by none of the cases, so it never appears in a saved
    // difference and must come back from the source.
    original.metadata.SetTitle("A");
    original.metadata.SetAlbum("Album");
    original.metadata.SetTrackNumber(3);
    source->SetImportedFormat(original);

    struct Case {
        const char* name;
        std::function<void(MetaData&)> change;
        const char* diff; // JSON of "metadata-diff"
    } cases[] = {
        {"nothing", [](MetaData&) {}, "null"},
        {"title", [](MetaData& m) { m.SetTitle("B"); }, R"({"title":"B"})"},
        {"cleared title, new genre",
         [](MetaData& m) {
             // Clearing a tag counts as a change and is saved as an empty string. If it were left
             // out, the rebuilt node would show the source's "A" again.
             m.SetTitle("");
             m.SetGenre("Folk");
         },
         R"({"genre":"Folk","title":""})"},
        {"track to 0", [](MetaData& m) { m.SetTrackNumber(0); }, R"({"track":0})"},
        {"time reference", [](MetaData& m) { m.SetTimeReference(172800000); }, R"({"time-reference":172800000})"},
        {"bext and SNDM",
         [](MetaData& m) {
             // The chunk is copied, changed and set again, so that the change goes through the
             // setter.
             BextChunk bext = m.Bext();
             bext.SetOriginator("Peltrane");
             m.SetBext(bext);
             SNDMRecords records;
             records.Set(SNDMNameToKey("show"), "Night");
             // This key must be absent from the saved difference, although the record beside it is
             // saved under its name "show".
             records.Set(PN::FourCC("XXXX"), "not saved");
             m.SetSNDMRecords(records);
         },
         R"({"bwf":{"originator":"Peltrane"},"sm":{"show":"Night"}})"},
    };
    for (const Case& c : cases) {
        auto node = boost::make_shared<IDEffect>(source);
        ImportedFormat format = node->ImportedFormat();
        c.change(format.metadata);
        // The format is set even when nothing changed. The saved value then has "metadata-diff"
        // with null in it, and that is enough for the rebuilt node to count as having its own
        // format, as checked below.
        node->SetImportedFormat(format);
        const Serial::Value saved = Saved(*node);
        // Looking up a missing key would throw, so this line also requires the key to be there in
        // the "nothing" case.
        EXPECT_EQ(Serial::ToJsonText(saved.GetObject().at("metadata-diff")), c.diff) << c.name;

        const SoundEffectPtr rebuilt = DeserializeEffect(saved, {source});
        ASSERT_TRUE(rebuilt) << c.name;
        const MetaData& back = rebuilt->ImportedFormat().metadata;
        EXPECT_TRUE(rebuilt->FormatSetOnNode()) << c.name;
        EXPECT_EQ(back.Title(), format.metadata.Title()) << c.name;
        EXPECT_EQ(back.Album(), "Album") << c.name;
        EXPECT_EQ(back.Genre(), format.metadata.Genre()) << c.name;
        EXPECT_EQ(back.TrackNumber(), format.metadata.TrackNumber()) << c.name;
        EXPECT_EQ(back.TimeReference(), format.metadata.TimeReference()) << c.name;
        EXPECT_EQ(back.Bext().Originator(), format.metadata.Bext().Originator()) << c.name;
        // The result is null when there is no such record, which is expected in all cases but the
        // last.
        const std::string* show = back.SNDMRecords().Find(SNDMNameToKey("show"));
        // One side is made a std::string so that the texts are compared and not the addresses of
        // two literals.
        EXPECT_EQ(show ? *show : "", c.name == std::string("bext and SNDM") ? "Night" : "") << c.name;
    }
}

TEST(SavedEffect, CalibrationRecordTurnsRestoredTagsIntoWAVTags)
{
    MetaData reference;
    reference.SetTitle("Reference");
    MetaData own = ConvertMetaData<MetaDataImplWAV>(reference);
    // The cast to a reference throws if the conversion did not give WAV tags, so the record cannot
    // go into tags of another kind.
    dynamic_cast<MetaDataImplWAV&>(own.MutableImpl()).SetRecord(PN::FourCC("CAL1"), "mic 12");
    Serial::Value diff;
    SerializeMetaDataDiff(own, diff, reference);
    // The title is equal on both sides and therefore missing here. Only the calibration record
    // differs, and it is saved under "wav".
    EXPECT_EQ(Serial::ToJsonText(diff), R"({"wav":{"CAL1":"mic 12"}})");

    MetaData back;
    ApplyMetaDataDiff(diff, reference, back);
    // The target began as plain default tags. The cast to a pointer gives null unless applying the
    // difference has turned them into WAV tags.
    const auto* wav = dynamic_cast<const MetaDataImplWAV*>(&back.Impl());
    ASSERT_TRUE(wav);
    ASSERT_TRUE(wav->FindRecord(PN::FourCC("CAL1")));
    EXPECT_EQ(*wav->FindRecord(PN::FourCC("CAL1")), "mic 12");
    EXPECT_EQ(back.Title(), "Reference");

    // Equal records save nothing; an unchanged difference shares the reference.
    Serial::Value none;
    // Tags compared with themselves, record included, must leave the value null and not an empty
    // object.
    SerializeMetaDataDiff(back, none, back);
    EXPECT_TRUE(none.IsNull());
    MetaData shared;
    ApplyMetaDataDiff(none, reference, shared);
    // With a null difference the result refers to the same body as the reference, so unchanged
    // tags cost no copy.
    EXPECT_TRUE(shared.SharesBodyWith(reference));
}

TEST(SavedEffect, UnknownIdentifierLogsOneExactLine)
{
    SoundEffectPtr node;
    const auto lines = ErrorLines([&] {
        // The other keys are well formed, which leaves the unknown identifier as the sole reason
        // for the failure.
        node = DeserializeEffect(FromJson(R"({"id":"xyz","channel-count":2,"frame-rate":44100.0,"date":4})"), {});
    });
    EXPECT_FALSE(node);
    ASSERT_EQ(lines.size(), 1u);
    // Just the end is compared, since the logger puts its own text in front of the message.
    EXPECT_TRUE(EndsWith(lines[0], " Failed deserializing effect 'xyz': no deserializing function")) << lines[0];
}

TEST(SavedEffect, NodesThatCannotBeBuiltAreLoggedAndGiveNoNode)
{
    // A default-made function object is empty. Calling it throws Boost's own exception, whose text
    // appears in the expected line.
    RegisterEffectDeserializer("empty", EffectDeserializer());
    RegisterEffectDeserializer("odd", [](Serial::MyConstValue, const std::vector<SoundEffectPtr>&) -> SoundEffectPtr {
        // An int is not a std::exception and has no text to log, so the line must say "unknown
        // exception".
        throw 7;
    });
    RegisterEffectDeserializer("quiet", [](Serial::MyConstValue, const std::vector<SoundEffectPtr>&) -> SoundEffectPtr {
        // With an empty text the logged line ends in a full stop after the identifier, with no
        // colon and nothing behind it.
        throw std::runtime_error("");
    });
    auto stereo = boost::make_shared<NullEffect>(2, 44100.0);
    // The keys several cases have in common. It has no braces, so a case puts it after a comma and
    // closes the object itself.
    const std::string base = R"("frame-rate":44100.0,"date":9)";
    struct Case {
        std::string json;
        std::vector<SoundEffectPtr> dependencies;
        // The expected end of the line. A tail that itself ends in a space, as in the markers
        // case, fixes only the beginning of the reason and leaves its wording open.
        std::string tail;
    } cases[] = {
        {R"({"id":"id","frame-rate":44100.0})", {stereo}, "Failed deserializing effect 'id': key not present in MyValue"},
        {R"({"id":"empty"})", {}, "Failed deserializing effect 'empty': call to empty boost::function"},
        {R"({"id":"odd"})", {}, "Failed deserializing effect 'odd': unknown exception"},
        {R"({"id":"quiet"})", {}, "Failed deserializing effect 'quiet'."},
        {R"({"id":""})", {}, "Failed deserializing effect: no deserializing function"},
        {R"({"id":"null","channel-count":2147483647,)" + base + "}", {}, "Failed deserializing effect 'null': bad channel count 2147483647"},
        {R"({"id":"null","channel-count":2,"frame-rate":-1.0})", {}, "Failed deserializing effect 'null': bad frame rate -1.000000"},
        {R"({"id":"id","channel-count":4,)" + base + "}", {stereo},
         "Failed deserializing effect 'id': an identity node must have its dependency's channel count and frame rate"},
        {R"({"id":"id","channel-count":2,)" + base + "}", {}, "Failed deserializing effect 'id': an identity node needs exactly one dependency, not 0"},
        {R"({"id":"id","channel-count":2,)" + base + "}", {SoundEffectPtr()}, "Failed deserializing effect 'id': An edit node was built over a missing node."},
        {R"({"id":"null","channel-count":2,"markers":[[1]],)" + base + "}", {}, "Failed deserializing effect 'null': "},
    };
    AssertionCapture assertions; // the missing dependency and the short marker report
    for (const Case& c : cases) {
        SoundEffectPtr node;
        // The failure must not escape as an exception: it ends in the log, and the caller gets an
        // empty pointer.
        const auto lines = ErrorLines([&] { node = DeserializeEffect(FromJson(c.json), c.dependencies); });
        EXPECT_FALSE(node) << c.json;
        ASSERT_EQ(lines.size(), 1u) << c.json;
        EXPECT_NE(lines[0].find(c.tail), std::string::npos) << lines[0];
        // For the tails that give the reason in full, nothing may follow it in the line.
        if (c.tail.back() != ' ') {
            EXPECT_TRUE(EndsWith(lines[0], c.tail)) << lines[0];
        }
    }
}

TEST(SavedEffect, ValuesWithoutAnIdentifierThrowToTheCaller)
{
    // No identifier, no object and an identifier that is not a string are reported by throwing,
    // because there is no name to put in a log line. An empty string is still an identifier and is
    // logged instead, as the test above shows.
    EXPECT_THROW(DeserializeEffect(FromJson(R"({"channel-count":2})"), {}), std::runtime_error);
    EXPECT_THROW(DeserializeEffect(FromJson("[1,2]"), {}), std::runtime_error);
    EXPECT_THROW(DeserializeEffect(FromJson(R"({"id":5})"), {}), std::runtime_error);
}

TEST(SavedEffect, IdentityValueReadsBackOverItsDependencyWithAFreshDate)
{
    auto source = boost::make_shared<NullEffect>(2, 44100.0);
    // Made just before the node under test so that its date is a known starting point. No other
    // node may be created between the two, or the step of exactly 1 expected below would not hold.
    auto probe = boost::make_shared<NullEffect>(1, 8000.0);
    const SoundEffectPtr node =
        DeserializeEffect(FromJson(R"({"id":"id","channel-count":2,"frame-rate":44100,"date":5})"), {source});
    ASSERT_TRUE(node);
    EXPECT_TRUE(dynamic_cast<IDEffect*>(node.get()));
    // The 5 in the saved value is ignored: the node takes the next date after the probe's.
    EXPECT_EQ(node->Date(), probe->Date() + 1);
    EXPECT_EQ(node->Dependency(), source);
    EXPECT_EQ(node->ChannelCount(), 2);
    // The rate was written as the integer 44100 and must still be read as a real number.
    EXPECT_EQ(node->FrameRate(), 44100.0);
    // The value held neither markers nor a tag difference, so the node must not claim to have set
    // either and goes on inheriting both.
    EXPECT_FALSE(node->FormatSetOnNode());
    EXPECT_FALSE(node->MarkersChanged());
}

TEST(SavedEffect, SameAudioLooksThroughIdentityNodes)
{
    auto n = boost::make_shared<NullEffect>(2, 44100.0);
    // The same format as n but a separate node, so the two must not count as the same audio.
    auto m = boost::make_shared<NullEffect>(2, 44100.0);
    auto id1 = boost::make_shared<IDEffect>(n);
    // Two identity layers, to show that the search goes on past the first one.
    auto id2 = boost::make_shared<IDEffect>(boost::make_shared<IDEffect>(n));
    // A cut is a real edit: looking through nodes stops at it, although an identity node lies
    // beneath.
    auto cut = boost::make_shared<CutNode>(id1, Range{0, 1});
    struct Case {
        SoundEffectPtr a, b;
        bool same;
    } cases[] = {
        {n, id1, true}, {id1, id2, true}, {n, m, false}, {cut, id1, false}, {cut, cut, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(SameAudio(cases[i].a, cases[i].b), cases[i].same) << i;
    EXPECT_EQ(StripIDEffects(id2), n);
    EXPECT_EQ(StripIDEffects(cut), cut);
    // An empty pointer is accepted and gives an empty pointer back.
    EXPECT_FALSE(StripIDEffects(SoundEffectPtr()));
}

TEST(SavedEffect, NullNodeRendersNoFrames)
{
    auto null = boost::make_shared<NullEffect>(3, 32000.0);
    const SoundDataPtr data = null->MakeSoundData(false);
    EXPECT_EQ(data->ChannelCount(), 3);
    EXPECT_EQ(data->FrameRate(), 32000.0);
    EXPECT_EQ(data->MaxFrameCount(), 0);
    const MCCache trees = null->GetPreviewCache();
    ASSERT_EQ(trees.ChannelCount(), 3);
    EXPECT_EQ(trees[0]->FrameCount(), 0);
    // The channels share one and the same empty tree, so the pointers themselves are equal.
    EXPECT_EQ(trees[0], trees[2]);
}

TEST(SavedEffect, SchemeFormOfASavedNode)
{
    SoundEffectPtr node;
    // Guile values may only be used by a thread that is in Guile mode, so both the evaluation and
    // the reading of the value happen inside the call. Only the finished node leaves it.
    ASSERT_TRUE(WithGuile([&] {
        // The association list uses dotted pairs for single values, while each marker is a list of
        // its position and name.
        SCM value = scm_c_eval_string(
            "'((id . \"null\") (channel-count . 1) (frame-rate . 8000.0) (date . 2)"
            " (markers . ((10 \"ten\") (5 \"five\"))))");
        node = DeserializeEffectFromSCM(value, {});
    }));
    ASSERT_TRUE(node);
    EXPECT_TRUE(dynamic_cast<NullEffect*>(node.get()));
    EXPECT_EQ(node->FrameRate(), 8000.0);
    ASSERT_EQ(node->GetMarkers().Size(), 2);
    // The markers were given at 10 and then at 5. They come back ordered by position, so "five" is
    // the first.
    EXPECT_EQ(node->GetMarkers().At(0).Name(), "five");
}
