// The sherpa model catalogue, unpacking of model archives and installation
// from a loopback server, and the Parakeet engine without the sherpa-onnx
// library (the usual state of a machine that has not installed it). The
// archives are made at test time with tar and bzip2; rows of the tests' own
// take the catalogue's place while they run. A program of its own: the
// library setting names a path where nothing lies, for the whole process.

#include "Speech/SherpaModels.h"

#include "Effects/Speech/SpeechRecognitionEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "Platform/Sherpa/SherpaLibrary.h"
#include "Speech/ParakeetEngine.h"
#include "Speech/PipedChildProcess.h"
#include "Speech/SherpaArchive.h"
#include "Speech/SpeechModelServer.h"
#include "Speech/SpeechRecognizerEngines.h"
#include "Speech/support/SpeechTesting.h"
#include "Support/LogCapture.h"
#include "Support/LoopbackServer.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <bzlib.h>

#include <boost/make_shared.hpp>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

namespace fs = std::filesystem;

// Nothing may ever exist at this path. The last engine test expects the reason for the engine
// being unavailable to quote it, next to the name of the setting.
constexpr const char* kNoLibrary = "/nonexistent/peltrane-test/libsherpa-onnx-c-api.so";
// This text and the next are matched as beginnings only in UnpacksArchives, so the unpacker may
// add details after them.
constexpr const char* kIncompleteFile =
    "The downloaded file is incomplete. Please check your internet connection and try again.";
constexpr const char* kDamaged = "The downloaded file is damaged. Please try again.";

// A file server that leaves out the length of what it sends under "/nolength/".
constexpr const char* kServerScript = R"(
import http.server, os, shutil, sys
port, root = int(sys.argv[1]), sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def do_GET(self):
        path, length = self.path, True
        if path.startswith("/nolength/"):
            path, length = path[len("/nolength"):], False
        file = os.path.join(root, path.lstrip("/"))
        if not os.path.isfile(file):
            self.send_error(404)
            return
        self.send_response(200)
        if length:
            self.send_header("Content-Length", str(os.path.getsize(file)))
        self.end_headers()
        with open(file, "rb") as f:
            shutil.copyfileobj(f, self.wfile)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
)";

// The generator's sequence is fixed by the C++ standard, so the same size and seed give the same
// bytes on each call. Tests use this to compare an unpacked encoder with a fresh RandomBytes(size,
// 1) instead of keeping a copy. Such bytes hardly compress, so an archive stays about as large as
// its contents.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

// Returns one complete bzip2 stream. The format lets streams follow one another in a file, so
// joining several results gives a valid archive of several streams.
std::string Bzip2(const std::string& bytes)
{
    const ToolResult result = RunTool({"bzip2", "-c"}, bytes);
    EXPECT_EQ(result.exitCode, 0);
    return result.out;
}

// The order is fixed: encoder, decoder, joiner, tokens. UseRows hands the names to a row by index.
const char* const kModelFiles[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};

// Gives each test an empty data folder of its own, so no model installed on the machine or by
// another test is seen. Tests build an archive with ModelTar and Bzip2, name it in UseRows, and
// then either place it on disk or let a loopback server deliver it.
class SherpaModelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before the engines are registered, and with overwriting on, so that a value from the
        // environment cannot lead to a real library.
        setenv(SherpaLibrary::kPathSetting, kNoLibrary, 1);
        RegisterSpeechRecognizerEngines();
        RegisterSpeechRecognitionEffect();
    }

    void SetUp() override
    {
        // The models folder is derived from this variable: it becomes data/Peltrane/SherpaModels
        // under the scratch folder. The server setting is cleared because the installation tests
        // leave it naming a server that ends with them.
        setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
        unsetenv(kModelServerSetting);
    }
    // An empty table brings the catalogue back, which the later tests count on. This runs before
    // the members are destroyed, so the table lets go of rows_ and ids_ while they still exist.
    void TearDown() override { SetSherpaModelTable({}); }

    // The tar stream of a model folder "top" holding `files` (name, contents), in that order.
    std::string Tar(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // The folder is emptied on each call, because a test may make several archives and no file
        // of an earlier one should linger.
        const std::string source = scratch_ / "source";
        fs::remove_all(source);
        fs::create_directories(source + "/top");
        // Files are named to tar one by one instead of as the folder "top". That keeps the
        // caller's order and leaves out an entry for the folder itself.
        std::vector<std::string> argv = {"tar", "-cf", "-", "-C", source};
        for (const auto& [name, contents] : files) {
            WriteFile(source + "/top/" + name, contents);
            argv.push_back("top/" + name);
        }
        const ToolResult result = RunTool(argv);
        EXPECT_EQ(result.exitCode, 0);
        return result.out;
    }

    // A model whose encoder is `size` random bytes.
    std::string ModelTar(size_t size = 4096)
    {
        // Seed 1 is part of the contract: the tests rebuild the expected encoder from it. The
        // other files are a few bytes long, so `size` decides how big the archive gets.
        return Tar({{"encoder.int8.onnx", RandomBytes(size, 1)},
                    {"decoder.int8.onnx", "decoder"},
                    {"joiner.int8.onnx", "joiner"},
                    {"tokens.txt", "\xE2\x96\x81the 0\nre 1\n"}});
    }

    // Makes a row for `id` whose archive size is `size`, in place of the catalogue.
    void UseRows(std::vector<std::pair<std::string, uint64_t>> rows)
    {
        // The ids are stored completely before the first row is made. A row keeps only a pointer
        // from c_str(), and a vector that grew afterwards would move its strings and leave that
        // pointer dangling. For the same reason ids_ must not change while the rows are in use.
        ids_.clear();
        for (const auto& row : rows)
            ids_.push_back(row.first);
        rows_.clear();
        for (size_t i = 0; i < rows.size(); ++i)
            rows_.push_back({ids_[i].c_str(), "Fixture", SherpaModelKind::Parakeet, rows[i].second, 80, 0.0f,
                             kModelFiles[0], kModelFiles[1], kModelFiles[2], kModelFiles[3]});
        SetSherpaModelTable(rows_);
    }

    // Puts `bytes` where a download of `id` leaves its archive.
    std::string PlaceArchive(const std::string& id, const std::string& bytes)
    {
        // Works for an id without a row as well, since the folder is formed from the id alone; the
        // unknown id "x" is tested this way.
        const std::string path = SherpaArchivePath(id);
        fs::create_directories(SherpaModelFolder(id));
        WriteFile(path, bytes);
        return path;
    }

    // What the callbacks of one installation reported. They hold a reference to it, so it must
    // outlive the installation, including whatever the main loop still delivers.
    struct Install {
        std::vector<std::pair<double, std::string>> progress;
        // A count rather than a flag, so that a second completion would be noticed.
        int done = 0;
        bool ok = false;
        std::string message;
    };

    // Starts an installation whose progress answers false once `cancelAt` says so.
    void StartInstall(const std::string& id, Install& install,
                      std::function<bool(double, const std::string&)> cancelAt = {})
    {
        // The call only starts the work; the outcome arrives while the test runs the main loop.
        ParakeetEngine().InstallModel(
            id,
            [&install, cancelAt](double fraction, const std::string& text) {
                // Recorded before the answer is given, so the report that cancels is in the list
                // too.
                install.progress.emplace_back(fraction, text);
                // The emptiness test has to come first, since calling an empty std::function
                // throws. Without a cancelAt the answer is true, which means carry on.
                return !(cancelAt && cancelAt(fraction, text));
            },
            [&install](bool ok, const std::string& message) {
                ++install.done;
                install.ok = ok;
                install.message = message;
            });
    }

    // Declared first and therefore destroyed last, so the folder is still there while the main
    // loop is taken down.
    ScratchFolder scratch_;
    TestMainLoopScope loop_;
    std::vector<std::string> ids_;
    std::vector<SherpaModelSpec> rows_;
};

std::vector<std::string> Ids(const std::vector<SpeechModelInfo>& models)
{
    std::vector<std::string> ids;
    for (const SpeechModelInfo& model : models)
        ids.push_back(model.id);
    return ids;
}

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

// Pins the order, names and figures of the real catalogue. Ids are also folder names on disk, so
// changing one would orphan models that are already installed.
TEST_F(SherpaModelsTest, TheCatalogueInOrder)
{
    struct Row {
        const char* id;
        const char* displayName;
        SherpaModelKind kind;
        const char* sizeText;
        int featureDim;
        float chunk;
        const char* encoder;
        const char* decoder;
    } rows[] = {
        {"parakeet-v2", "Parakeet v2 (English Only)", SherpaModelKind::Parakeet, "460M", 80, 0, "encoder.int8.onnx", "decoder.int8.onnx"},
        {"parakeet-v3", "Parakeet v3 (Multilingual)", SherpaModelKind::Parakeet, "464M", 80, 0, "encoder.int8.onnx", "decoder.int8.onnx"},
        {"zipformer-rt-en", "English", SherpaModelKind::Zipformer, "296M", 80, 0.3f, "encoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx", "decoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx"},
        {"zipformer-rt-bilingual", "Chinese + English", SherpaModelKind::Zipformer, "487M", 80, 0.3f, "encoder-epoch-99-avg-1.int8.onnx", "decoder-epoch-99-avg-1.int8.onnx"},
        {"zipformer-rt-fr", "French", SherpaModelKind::Zipformer, "379M", 80, 0.3f, "encoder-epoch-29-avg-9-with-averaged-model.int8.onnx", "decoder-epoch-29-avg-9-with-averaged-model.int8.onnx"},
        {"zipformer-rt-fr-kroko", "French (Kroko, small)", SherpaModelKind::Zipformer, "54M", 80, 0.3f, "encoder.onnx", "decoder.onnx"},
        {"zipformer-rt-es-kroko", "Spanish (Kroko)", SherpaModelKind::Zipformer, "118M", 80, 0.3f, "encoder.onnx", "decoder.onnx"},
        {"zipformer-rt-de-kroko", "German (Kroko)", SherpaModelKind::Zipformer, "54M", 80, 0.3f, "encoder.onnx", "decoder.onnx"},
        {"zipformer-rt-en-kroko", "English (Kroko, small)", SherpaModelKind::Zipformer, "54M", 80, 0.3f, "encoder.onnx", "decoder.onnx"},
        {"zipformer-rt-ru", "Russian (small)", SherpaModelKind::Zipformer, "22M", 80, 0.3f, "encoder.int8.onnx", "decoder.onnx"},
        {"zipformer-rt-multi8", "Multilingual (ar, en, id, ja, ru, th, vi, zh)", SherpaModelKind::Zipformer, "247M", 80, 0.3f, "encoder-epoch-75-avg-11-chunk-16-left-128.int8.onnx", "decoder-epoch-75-avg-11-chunk-16-left-128.onnx"},
        {"zipformer-rt-ko", "Korean", SherpaModelKind::Zipformer, "398M", 80, 0.3f, "encoder-epoch-99-avg-1.int8.onnx", "decoder-epoch-99-avg-1.onnx"},
        {"zipformer-rt-bn", "Bengali", SherpaModelKind::Zipformer, "83M", 80, 0.3f, "encoder.onnx", "decoder.onnx"},
        {"zipformer-rt-zh", "Chinese", SherpaModelKind::Zipformer, "296M", 80, 0.3f, "encoder-epoch-20-avg-1-chunk-16-left-128.int8.onnx", "decoder-epoch-20-avg-1-chunk-16-left-128.int8.onnx"},
        {"zipformer-rt-zh-2025", "Chinese (2025, small)", SherpaModelKind::Zipformer, "126M", 80, 0.3f, "encoder.int8.onnx", "decoder.onnx"},
        {"nemotron-rt-160", "Nemotron Realtime 160 ms (Lowest Latency)", SherpaModelKind::Nemotron, "442M", 128, 0.16f, "encoder.int8.onnx", "decoder.int8.onnx"},
        {"nemotron-rt-560", "Nemotron Realtime 560 ms (Balanced)", SherpaModelKind::Nemotron, "442M", 128, 0.56f, "encoder.int8.onnx", "decoder.int8.onnx"},
        {"nemotron-rt-1120", "Nemotron Realtime 1120 ms (Highest Accuracy)", SherpaModelKind::Nemotron, "442M", 128, 1.12f, "encoder.int8.onnx", "decoder.int8.onnx"},
    };
    const auto table = SherpaModelTable();
    // Stops the test on a mismatch, because the loop below uses the table's index for both lists.
    ASSERT_EQ(table.size(), std::size(rows));
    const std::string models = scratch_ / "data/Peltrane/SherpaModels";
    EXPECT_EQ(SherpaModelsFolder(), models);
    for (size_t i = 0; i < table.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_STREQ(table[i].id, row.id);
        EXPECT_STREQ(table[i].displayName, row.displayName);
        EXPECT_EQ(table[i].kind, row.kind);
        EXPECT_EQ(FormatModelSize(table[i].archiveSize), row.sizeText);
        EXPECT_EQ(SherpaModelFeatureDim(row.id), row.featureDim);
        EXPECT_EQ(SherpaModelChunkSeconds(row.id), row.chunk);
        // Compares addresses: the lookup must return the table's own row and not an equal copy.
        EXPECT_EQ(FindSherpaModel(row.id), &table[i]);
        EXPECT_EQ(SherpaEncoderPath(row.id), models + "/" + row.id + "/" + row.encoder);
        EXPECT_EQ(SherpaDecoderPath(row.id), models + "/" + row.id + "/" + row.decoder);
        EXPECT_EQ(SherpaTokensPath(row.id), models + "/" + row.id + "/tokens.txt");
        // The two predicates exclude each other: a Parakeet row is offline, and the Zipformer and
        // Nemotron rows are streaming.
        EXPECT_EQ(IsSherpaOfflineModel(row.id), row.kind == SherpaModelKind::Parakeet);
        EXPECT_EQ(IsSherpaStreamingModel(row.id), row.kind != SherpaModelKind::Parakeet);
        // 1 << 30 bytes is the first size that FormatModelSize writes in "G" instead of "M".
        EXPECT_LT(table[i].archiveSize, uint64_t(1) << 30);
    }
}

// Sizes are cut, not rounded. 1,048,575 bytes is one short of a mebibyte and gives "0M";
// 1,610,612,735 is one short of 1.5 GiB and gives "1.4G". The unit changes at exactly
// 1,073,741,824 bytes, from whole "M" to "G" with one decimal.
TEST_F(SherpaModelsTest, SizeTexts)
{
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0M"}, {1048575, "0M"}, {1048576, "1M"}, {1073741823, "1023M"}, {1073741824, "1.0G"},
        {1610612736, "1.5G"}, {1610612735, "1.4G"}, {uint64_t(10) << 30, "10.0G"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatModelSize(c.bytes), c.text) << c.bytes;
}

// The caller passes the offline and real-time flags along with the kind, and they must come back
// unchanged on each listed model, in the catalogue's order.
TEST_F(SherpaModelsTest, ListsByKindAndUnknownIds)
{
    struct Case {
        SherpaModelKind kind;
        bool offline, realTime;
        std::vector<std::string> ids;
    } cases[] = {
        {SherpaModelKind::Parakeet, true, false, {"parakeet-v2", "parakeet-v3"}},
        {SherpaModelKind::Zipformer, false, true,
         {"zipformer-rt-en", "zipformer-rt-bilingual", "zipformer-rt-fr", "zipformer-rt-fr-kroko",
          "zipformer-rt-es-kroko", "zipformer-rt-de-kroko", "zipformer-rt-en-kroko", "zipformer-rt-ru",
          "zipformer-rt-multi8", "zipformer-rt-ko", "zipformer-rt-bn", "zipformer-rt-zh", "zipformer-rt-zh-2025"}},
        {SherpaModelKind::Nemotron, false, true, {"nemotron-rt-160", "nemotron-rt-560", "nemotron-rt-1120"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const std::vector<SpeechModelInfo> models = ListSherpaModels(c.kind, c.offline, c.realTime);
        EXPECT_EQ(Ids(models), c.ids);
        for (const SpeechModelInfo& model : models) {
            EXPECT_EQ(model.offline, c.offline);
            EXPECT_EQ(model.realTime, c.realTime);
            EXPECT_EQ(model.sizeText, FormatModelSize(FindSherpaModel(model.id)->archiveSize));
        }
    }

    // Near misses of a real id: another version, another case, a trailing blank, and nothing at
    // all. The lookup has to be exact.
    for (const std::string id : {"parakeet-v4", "Parakeet-v2", "parakeet-v2 ", ""}) {
        SCOPED_TRACE("unknown \"" + id + "\"");
        EXPECT_EQ(FindSherpaModel(id), nullptr);
        // The folder is the one path an unknown id still gets, because it needs no row. File paths
        // come back empty, since the file names are kept in the row.
        EXPECT_EQ(SherpaModelFolder(id), SherpaModelsFolder() + "/" + id);
        EXPECT_EQ(SherpaEncoderPath(id), "");
        EXPECT_EQ(SherpaDecoderPath(id), "");
        EXPECT_EQ(SherpaJoinerPath(id), "");
        EXPECT_EQ(SherpaTokensPath(id), "");
        EXPECT_FALSE(IsSherpaModelInstalled(id));
        EXPECT_FALSE(IsSherpaOfflineModel(id));
        EXPECT_FALSE(IsSherpaStreamingModel(id));
        EXPECT_EQ(SherpaModelFeatureDim(id), 0);
        EXPECT_EQ(SherpaModelChunkSeconds(id), 0.0f);
    }
}

TEST_F(SherpaModelsTest, InstalledTestAndDeletion)
{
    const std::string folder = SherpaModelFolder("parakeet-v2");
    // Deleting what is not there counts as success. The server test relies on this when it deletes
    // a model before its first installation.
    EXPECT_TRUE(DeleteSherpaModel("parakeet-v2")) << "nothing to delete";
    EXPECT_FALSE(fs::exists(folder));
    fs::create_directories(folder);
    WriteFile(SherpaEncoderPath("parakeet-v2"), "e");
    WriteFile(SherpaDecoderPath("parakeet-v2"), "d");
    fs::create_directory(SherpaJoinerPath("parakeet-v2")); // any kind of entry counts
    // Three of the four entries are present and the tokens file is missing, which is not enough.
    EXPECT_FALSE(IsSherpaModelInstalled("parakeet-v2"));
    // The check must look at the link itself. One that follows links, as fs::exists does, would
    // call this entry absent.
    fs::create_symlink("nowhere", SherpaTokensPath("parakeet-v2")); // a dangling link is an entry too
    EXPECT_TRUE(IsSherpaModelInstalled("parakeet-v2"));
    EXPECT_FALSE(IsSherpaModelInstalled("parakeet-v3"));
    // Deletion has to cope with the odd entries made above, a folder and a dangling link, and take
    // the model folder with them.
    EXPECT_TRUE(DeleteSherpaModel("parakeet-v2"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(IsSherpaModelInstalled("parakeet-v2"));
}

TEST_F(SherpaModelsTest, TheVoiceActivityModelBesideTheProgramComesFirst)
{
    // The test program's own folder, found by resolving the link to the running executable. It
    // lies outside the scratch folder.
    const std::string beside = fs::read_symlink("/proc/self/exe").parent_path() / "silero_vad.onnx";
    const std::string inModels = SherpaModelsFolder() + "/vad/silero_vad.onnx";
    // A leftover file would make the first expectation fail for a misleading reason, so the test
    // stops here and names it.
    ASSERT_FALSE(fs::exists(beside)) << "left by another run: " << beside;
    // With neither file present the answer is still a path, the one in the models folder. A caller
    // cannot take a non-empty result as proof that the file exists.
    EXPECT_EQ(SileroVadModelPath(), inModels) << "absent everywhere";
    fs::create_directories(SherpaModelsFolder() + "/vad");
    WriteFile(inModels, "vad");
    EXPECT_EQ(SileroVadModelPath(), inModels);
    WriteFile(beside, "vad");
    // An expectation and not an assertion, so that a failure still reaches the removal below. The
    // scratch folder's cleanup would not take this file away.
    EXPECT_EQ(SileroVadModelPath(), beside);
    fs::remove(beside);
}

// Each run of blanks, tabs and line ends becomes one blank, and none is kept at the ends. In the
// third row "\r\n\t" between the messages turns into a single blank. The limit of 300 applies
// after trimming: 301 letters and a newline leave 301 letters, which are cut to 300 plus "...".
TEST_F(SherpaModelsTest, OutputDigests)
{
    struct Case {
        std::string output;
        std::string digest;
    } cases[] = {
        {"", ""},
        {"\r\n\t", ""},
        {"tar: bad\r\n\ttar: worse\r\n", "tar: bad tar: worse"},
        {"a \tb", "a b"},
        {"a\n\n\nb  ", "a b"},
        {std::string(300, 'x'), std::string(300, 'x')},
        {std::string(301, 'x') + "\n", std::string(300, 'x') + "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DigestToolOutput(c.output), c.digest) << "\"" << c.output << "\"";
}

// Archives of every shape: well-formed ones in one or two bzip2 streams, and
// broken ones. Each row gets its own model id, row and archive.
TEST_F(SherpaModelsTest, UnpacksArchives)
{
    // 200,000 random bytes keep the compressed archive well above 64 KiB, so unpacking it takes
    // several reads.
    const std::string model = ModelTar(200000);
    const std::string whole = Bzip2(model);
    // Streams of which one ends exactly at the end of the first 64 KiB read:
    // a large one, then streams of one to three bytes of the tar stream each
    // (forty-odd bytes apiece) until the streams so far fill exactly 65,536
    // bytes, then one with the rest.
    // A depth-first search that compresses each piece once and remembers every
    // (split, room) that led nowhere: the tar stream's headers carry the time,
    // so the pieces differ from run to run, and an unlucky run without the
    // memo backtracked for minutes.
    std::map<std::pair<size_t, size_t>, std::string> pieces;
    // Returns the compressed form of `n` bytes from `from`, made on first request. The result is a
    // reference into a std::map, whose elements stay put when others are added. The search depends
    // on that: it still uses its piece after deeper levels have added more.
    auto compress = [&](size_t from, size_t n) -> const std::string& {
        auto [it, fresh] = pieces.try_emplace({from, n});
        if (fresh) {
            const std::string bytes = model.substr(from, n);
            // bzlib asks for room for the input plus one percent and 600 bytes; 1,024 extra bytes
            // cover that for pieces this small.
            it->second.assign(bytes.size() + 1024, '\0');
            // Goes in as the buffer's capacity and comes back as the length of the stream.
            unsigned size = unsigned(it->second.size());
            // Compressed in the process and not with Bzip2(), because the search may need a great
            // many pieces and each would start a program.
            BZ2_bzBuffToBuffCompress(it->second.data(), &size, const_cast<char*>(bytes.data()), unsigned(bytes.size()),
                                     9, 0, 0);
            it->second.resize(size);
        }
        return it->second;
    };
    // Random contents keep this stream near 60,000 bytes, which leaves roughly five thousand for
    // the small ones.
    std::string first = Bzip2(model.substr(0, 60000));
    size_t split = 60000;
    std::set<std::pair<size_t, size_t>> deadEnds;
    // `room` is what is left of the 65,536 bytes. `first` and `split` are shared by all levels:
    // each level extends them before going deeper and restores them when that fails. On success
    // they stay as they are, and the code below continues from `split`. The outcome depends on
    // (split, room) alone, which is what makes the memo valid.
    std::function<bool(size_t)> fill = [&](size_t room) {
        if (room == 0)
            return true;
        if (deadEnds.count({split, room}))
            return false;
        for (size_t n = 1; n <= 3; ++n) {
            // A piece is skipped if it does not fit or leaves a gap too small for another stream.
            // With 70 bytes of room, a 42-byte piece leaves 28 and is skipped; with 42 bytes of
            // room it leaves 0 and completes the fill.
            const std::string& piece = compress(split, n);
            // Leave room for one more stream, or none.
            if (piece.size() > room || (room - piece.size() != 0 && room - piece.size() < 30))
                continue;
            first += piece;
            split += n;
            if (fill(room - piece.size()))
                return true;
            first.resize(first.size() - piece.size());
            split -= n;
        }
        // `split` is back at the value it had on entry here, so the key matches the one looked up
        // at the top.
        deadEnds.insert({split, room});
        return false;
    };
    // Guards the subtraction in the next line, which is unsigned and would wrap to a huge room.
    ASSERT_LT(first.size(), 65536u);
    ASSERT_TRUE(fill(65536 - first.size()));
    const std::string exactStreams = first + Bzip2(model.substr(split));
    const std::string insidePair = Bzip2(model.substr(0, 10000)) + Bzip2(model.substr(10000));
    // Each bzip2 stream begins with "BZh". The search starts at offset 100 to pass over the first
    // stream's own header, and the hit must lie inside the first 64 KiB read.
    ASSERT_LT(insidePair.find("BZh", 100), 65536u);
    // A sound archive in every technical respect, so the failure has to come from the check for
    // the model's files.
    const std::string noModelFiles = Bzip2(Tar({{"readme.txt", "no model here"}}));
    // More than a pipe holds, so that tar reads while it is being fed.
    const std::string notTar = Bzip2(RandomBytes(400000, 7));
    // tar's own complaint about the same bytes, size 400,000 and seed 7. Its wording differs
    // between versions of tar, so the expected error is built from this run.
    const ToolResult tarSays = RunToolWith({"tar", "-xf", "-", "-C", scratch_.Path()},
                                           [&] { ToolOptions o; o.input = RandomBytes(400000, 7); o.errorsToOutput = true; return o; }());

    struct Case {
        const char* name;
        std::string archive;
        // With 5, the row promises five bytes fewer than the archive has, which is accepted with a
        // warning. With -1, it promises one more than there is, which is refused before the
        // contents matter.
        int64_t sizeSlack; // the row's size is the archive's minus this
        std::string error; // "" for success; a prefix when it ends in "*"
    } cases[] = {
        {"one stream", whole, 0, ""},
        {"a few bytes more than the catalogue says", whole, 5, ""},
        {"one byte less", whole, -1,
         "The download is incomplete: got " + std::to_string(whole.size()) + " of " + std::to_string(whole.size() + 1) +
             " bytes. Please check your internet connection and try again."},
        {"two streams, the first ending inside a read", insidePair, 0, ""},
        {"many streams, one ending exactly at 65,536 bytes", exactStreams, 0, ""},
        {"garbage after the last stream", whole + "garbage!garbage!", 0, std::string(kDamaged) + "*"},
        {"garbage in the read after a stream ending at 65,536", first + "garbage!garbage!", 0,
         std::string(kDamaged) + "*"},
        {"a cut stream", whole.substr(0, whole.size() - 100), 0, std::string(kIncompleteFile) + "*"},
        {"an empty file", "", 0, std::string(kIncompleteFile) + "*"},
        {"not a tar archive", notTar, 0,
         "tar.exe exited with code 2: " + DigestToolOutput(tarSays.out)},
        {"no model files", noModelFiles, 0, "Archive extracted but expected files are missing"},
    };
    std::vector<std::pair<std::string, uint64_t>> rows;
    // The size follows the archive as it is, damage included. With a slack of 0 the lengths agree,
    // so a broken archive must be caught by reading it and not by the length check. The
    // subtraction is done in signed numbers because the slack may be negative.
    for (size_t i = 0; i < std::size(cases); ++i)
        rows.emplace_back("parakeet-case" + std::to_string(i), uint64_t(int64_t(cases[i].archive.size()) - cases[i].sizeSlack));
    UseRows(rows);
    // The default action is restored on purpose: if the signal were already ignored, this test
    // would pass whether or not the unpacker deals with it.
    signal(SIGPIPE, SIG_DFL); // a write into tar's closed pipe must not end the program
    // What an unpacking killed with the program left goes with the next one.
    fs::create_directories(SherpaModelsFolder() + "/." + rows[0].first + ".unpack-Left01/half");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& id = rows[i].first;
        SCOPED_TRACE(c.name);
        const std::string archive = PlaceArchive(id, c.archive);
        LogCapture log;
        std::vector<std::pair<uint64_t, uint64_t>> reports;
        // Filled beforehand to show that a success clears the text.
        std::string error = "stale";
        const bool ok = ExtractSherpaArchive(
            id, archive,
            [&reports](uint64_t done, uint64_t total) {
                reports.emplace_back(done, total);
                return true;
            },
            error);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(error, "");
            EXPECT_TRUE(IsSherpaModelInstalled(id));
            // Compared inside EXPECT_TRUE so that a failure does not print 200,000 bytes.
            EXPECT_TRUE(ReadFile(SherpaEncoderPath(id)) == RandomBytes(200000, 1)) << "the encoder differs";
            EXPECT_FALSE(fs::exists(archive)) << "the archive goes once unpacked";
            ASSERT_FALSE(reports.empty());
            // Progress counts bytes of the compressed archive, starting with a report of 0. The
            // total is the file's real size and not the row's, which shows in the case with five
            // extra bytes.
            EXPECT_EQ(reports.front(), std::make_pair(uint64_t(0), uint64_t(c.archive.size())));
            EXPECT_EQ(reports.back().first, c.archive.size());
        } else {
            EXPECT_FALSE(ok);
            // back() needs a non-empty string, which the branch above guarantees.
            if (c.error.back() == '*') {
                EXPECT_TRUE(StartsWith(error, c.error.substr(0, c.error.size() - 1))) << error;
            } else {
                EXPECT_EQ(error, c.error);
            }
            EXPECT_FALSE(IsSherpaModelInstalled(id)) << "nothing half-unpacked counts as installed";
            EXPECT_TRUE(fs::exists(archive)) << "a failed archive stays";
        }
        // The warning must appear in the case with slack 5 and in no other. For the empty archive
        // the subtraction wraps to a huge number, which does no harm because that text is only
        // expected to be absent.
        EXPECT_EQ(log.Has(LogLevel::Warn, "Sherpa model " + id + ": archive is " + std::to_string(c.archive.size()) +
                                              " bytes, expected " + std::to_string(c.archive.size() - 5)),
                  c.sizeSlack == 5);
        // Nothing but the model folders is left beside them.
        for (const auto& entry : fs::directory_iterator(SherpaModelsFolder()))
            EXPECT_EQ(entry.path().filename().string().rfind("parakeet-case", 0), 0u) << entry.path();
    }
    // The expected text above has "code 2" written out, so this confirms that tar really ends that
    // way here and that it said something.
    EXPECT_EQ(tarSays.exitCode, 2);
    EXPECT_NE(DigestToolOutput(tarSays.out), "");

    std::string error;
    // The archive itself is good, so only the id can be the cause. The empty progress function
    // shows that reporting is optional.
    EXPECT_FALSE(ExtractSherpaArchive("x", PlaceArchive("x", whole), {}, error));
    EXPECT_EQ(error, "Unknown sherpa model id: x");
}

// Entries that would land outside the model folder: tar refuses some itself,
// the check after unpacking catches the links; nothing is written outside.
TEST_F(SherpaModelsTest, EntriesStayInsideTheModelFolder)
{
    // Lies in the scratch folder beside the data folder, so that relative names can aim at it and
    // an escape stays within the test.
    const std::string outside = scratch_ / "outside";
    fs::create_directories(outside);
    // Written with Python's tarfile module, which stores names and links exactly as given, whereas
    // the tar program alters or refuses some of them.
    const std::string script = R"(
import io, sys, tarfile
kind, out, outside = sys.argv[1], sys.argv[2], sys.argv[3]
def add(tar, name, data=b"x", link=None, type=tarfile.REGTYPE):
    info = tarfile.TarInfo(name)
    info.type = type
    if link is not None:
        info.linkname = link
    info.size = 0 if type != tarfile.REGTYPE else len(data)
    tar.addfile(info, io.BytesIO(data) if type == tarfile.REGTYPE else None)
with tarfile.open(out, "w") as tar:
    for name in ["encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"]:
        add(tar, "top/" + name)
    if kind == "dotdot":
        add(tar, "top/../../../outside/evil")
    elif kind == "absolute":
        add(tar, outside + "/evil")
    elif kind == "symlink":
        add(tar, "top/escape", link=outside, type=tarfile.SYMTYPE)
        add(tar, "top/escape/evil")
    elif kind == "relative-symlink":
        add(tar, "top/up", link="../../..", type=tarfile.SYMTYPE)
    elif kind == "hardlink":
        add(tar, "top/hard", link="../../outside/evil", type=tarfile.LNKTYPE)
    elif kind == "fifo":
        add(tar, "top/pipe", type=tarfile.FIFOTYPE)
    elif kind == "inside-symlink":
        add(tar, "top/alias", link="tokens.txt", type=tarfile.SYMTYPE)
)";
    // An absolute name still unpacks, because tar drops the leading slash and the entry lands
    // inside the folder. A link to a neighbouring file is allowed too; a fifo is not, although it
    // points nowhere.
    struct Case {
        const char* kind;
        bool unpacks;
    } cases[] = {
        {"dotdot", false},   {"absolute", true}, {"symlink", false}, {"relative-symlink", false},
        {"hardlink", false}, {"fifo", false},    {"inside-symlink", true},
    };
    std::vector<std::pair<std::string, uint64_t>> rows;
    std::vector<std::string> archives;
    for (const Case& c : cases) {
        const std::string tar = scratch_ / (std::string(c.kind) + ".tar");
        ASSERT_EQ(MakeFixture({"/usr/bin/python3", "-c", script, c.kind, tar, outside}), "") << c.kind;
        // The size in the row is taken from the finished archive, so the length check does not
        // interfere.
        archives.push_back(Bzip2(ReadFile(tar)));
        rows.emplace_back(std::string("parakeet-") + c.kind, archives.back().size());
    }
    UseRows(rows);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].kind);
        const std::string& id = rows[i].first;
        std::string error;
        LogCapture log;
        const bool ok = ExtractSherpaArchive(id, PlaceArchive(id, archives[i]), {}, error);
        EXPECT_EQ(ok, cases[i].unpacks) << error;
        EXPECT_EQ(IsSherpaModelInstalled(id), cases[i].unpacks);
        EXPECT_FALSE(fs::exists(outside + "/evil"));
        // Covers files under other names than "evil" as well.
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

TEST_F(SherpaModelsTest, InstallsFromTheModelServer)
{
    ScratchFolder served;
    fs::create_directories(served / "download/whisper");
    const std::string archive = Bzip2(ModelTar(300000));
    UseRows({{"parakeet-fixture", archive.size()}, {"zipformer-fixture", archive.size()}});
    // UseRows makes every row a Parakeet one, so the kind is changed afterwards. Parakeet's engine
    // is still the one asked to install it.
    rows_[1].kind = SherpaModelKind::Zipformer;
    WriteFile(served / "download/whisper/parakeet-fixture", archive);
    WriteFile(served / "download/whisper/zipformer-fixture", archive);
    // Served although "x" has no row, so that its installation gets past the download and fails on
    // the id.
    WriteFile(served / "download/whisper/x", archive);
    // The script reads its first argument as a number, so the server helper has to put a real port
    // in place of the word "PORT".
    LoopbackServer server({"/usr/bin/python3", "-c", kServerScript, "PORT", served.Path()});

    struct Case {
        const char* name;
        const char* id;
        // With "/" the request may contain a double slash; the script strips leading slashes and
        // finds the file either way.
        const char* base; // after the server's address
        bool withLength;
    } cases[] = {
        {"with a length", "parakeet-fixture", "/", true},
        {"any kind of model", "zipformer-fixture", "", true},
        {"without a length", "parakeet-fixture", "/nolength", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first and third cases share an id. Without this the third would find the model
        // already installed and prove nothing.
        ASSERT_TRUE(DeleteSherpaModel(c.id));
        setenv(kModelServerSetting, (server.Address() + c.base).c_str(), 1);
        Install install;
        StartInstall(c.id, install);
        ASSERT_TRUE(loop_->RunUntil([&] { return install.done > 0; }));
        EXPECT_TRUE(install.ok) << install.message;
        EXPECT_EQ(install.message, "");
        EXPECT_TRUE(IsSherpaModelInstalled(c.id));
        EXPECT_TRUE(ReadFile(SherpaEncoderPath(c.id)) == RandomBytes(300000, 1)) << "the encoder differs";
        EXPECT_FALSE(fs::exists(SherpaArchivePath(c.id)));
        ASSERT_FALSE(install.progress.empty());
        double last = 0;
        bool extracting = false;
        // Both phases share one scale: downloading stays within 0 to 0.5 and unpacking within 0.5
        // to 1. The fraction never falls, and no download report may follow the first one for
        // unpacking.
        for (const auto& [fraction, text] : install.progress) {
            EXPECT_GE(fraction, last);
            last = fraction;
            if (text == "Extracting...") {
                extracting = true;
                EXPECT_GE(fraction, 0.5);
            } else {
                EXPECT_EQ(text, "Downloading...");
                EXPECT_FALSE(extracting);
                EXPECT_LE(fraction, 0.5);
            }
        }
        EXPECT_DOUBLE_EQ(last, 1.0);
        if (c.withLength) {
            EXPECT_EQ(install.progress.front().second, "Downloading...");
        } else {
            // Without a length there is nothing to compute a download fraction from, so the first
            // report is the start of unpacking at 0.5.
            EXPECT_EQ(install.progress.front(), std::make_pair(0.5, std::string("Extracting...")));
        }
        EXPECT_EQ(install.done, 1);
    }
    EXPECT_TRUE(ParakeetEngine().DeleteModel("parakeet-fixture"));
    EXPECT_FALSE(ParakeetEngine().IsModelInstalled("parakeet-fixture"));
    EXPECT_FALSE(fs::exists(SherpaModelFolder("parakeet-fixture")));

    setenv(kModelServerSetting, server.Address().c_str(), 1);
    // The file is downloaded first and the id looked up only when the archive is unpacked, hence
    // this message and not an HTTP error.
    Install unknown;
    StartInstall("x", unknown);
    ASSERT_TRUE(loop_->RunUntil([&] { return unknown.done > 0; }));
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.message, "Unknown sherpa model id: x");

    // This id has neither a row nor a file on the server. The download fails first, so the HTTP
    // error is what gets reported.
    Install missing;
    StartInstall("parakeet-absent", missing);
    ASSERT_TRUE(loop_->RunUntil([&] { return missing.done > 0; }));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "HTTP error: 404");
}

TEST_F(SherpaModelsTest, CancellingAnInstallation)
{
    ScratchFolder served;
    fs::create_directories(served / "download/whisper");
    // Large enough that unpacking gives more than one report, which the second half needs in order
    // to cancel midway.
    const std::string archive = Bzip2(ModelTar(2000000));
    UseRows({{"parakeet-fixture", archive.size()}});
    WriteFile(served / "download/whisper/parakeet-fixture", archive);
    LoopbackServer server({"/usr/bin/python3", "-c", kServerScript, "PORT", served.Path()});
    setenv(kModelServerSetting, server.Address().c_str(), 1);

    // While downloading: done never comes and nothing is kept.
    Install downloading;
    // Answers the very first report with a cancellation.
    StartInstall("parakeet-fixture", downloading, [](double, const std::string&) { return true; });
    ASSERT_TRUE(loop_->RunUntil([&] { return !downloading.progress.empty(); }));
    // The condition never holds, so this simply runs the loop for half a second and gives a late
    // completion or report the chance to show up.
    loop_->RunUntil([] { return false; }, std::chrono::milliseconds(500));
    // Cancelling a download is silent, unlike cancelling the unpacking below, which does call
    // back. Code that waits for the completion must allow for this.
    EXPECT_EQ(downloading.done, 0);
    EXPECT_EQ(downloading.progress.size(), 1u);
    EXPECT_FALSE(fs::exists(SherpaArchivePath("parakeet-fixture")));

    // While unpacking: "cancelled", the model not installed, the archive kept.
    Install unpacking;
    // Unpacking starts with a report at exactly 0.5. Requiring more lets that one pass and cancels
    // once the work is under way.
    StartInstall("parakeet-fixture", unpacking,
                 [](double fraction, const std::string& text) { return text == "Extracting..." && fraction > 0.5; });
    ASSERT_TRUE(loop_->RunUntil([&] { return unpacking.done > 0; }));
    EXPECT_FALSE(unpacking.ok);
    EXPECT_EQ(unpacking.message, "cancelled");
    EXPECT_FALSE(IsSherpaModelInstalled("parakeet-fixture"));
    // The archive was downloaded completely, so it is kept byte for byte.
    EXPECT_TRUE(ReadFile(SherpaArchivePath("parakeet-fixture")) == archive) << "the archive changed";
    EXPECT_EQ(unpacking.progress.back().second, "Extracting...");
}

TEST_F(SherpaModelsTest, WithoutTheLibraryParakeetListsInstallsButDoesNotTranscribe)
{
    SpeechRecognizerEngine& engine = ParakeetEngine();
    EXPECT_EQ(engine.DisplayName(), "Parakeet");
    EXPECT_EQ(engine.Id(), "parakeet");
    // Parakeet comes last in the list of engines.
    EXPECT_EQ(SpeechRecognizerEngines().back(), &engine);
    const std::vector<SpeechModelInfo> models = engine.Models();
    EXPECT_EQ(Ids(models), (std::vector<std::string>{"parakeet-v2", "parakeet-v3"}));
    EXPECT_EQ(models[0].displayName, "Parakeet v2 (English Only)");
    EXPECT_EQ(models[0].sizeText, "460M");
    EXPECT_TRUE(models[0].offline);
    EXPECT_FALSE(models[0].realTime);
    // 2 Parakeet, 13 Zipformer and 3 Nemotron rows. The engine lists only the first two, though
    // the table holds them all.
    EXPECT_EQ(SherpaModelTable().size(), 18u);
    EXPECT_TRUE(engine.HasDownloadableModels());
    EXPECT_EQ(engine.ModelsFolder(), SherpaModelsFolder());

    EXPECT_FALSE(engine.IsAvailable());
    const std::string reason = engine.UnavailableReason();
    // The reason has to name both the path that was tried and the setting that chose it, so that a
    // user can tell what to change.
    EXPECT_NE(reason.find(kNoLibrary), std::string::npos) << reason;
    EXPECT_NE(reason.find(SherpaLibrary::kPathSetting), std::string::npos) << reason;
    // An engine that cannot run is still listed, which lets its models be managed.
    EXPECT_EQ(FindListedEngine("Parakeet"), &engine);

    // Installed files do not help without the library.
    fs::create_directories(SherpaModelFolder("parakeet-v2"));
    for (const std::string& path : {SherpaEncoderPath("parakeet-v2"), SherpaDecoderPath("parakeet-v2"),
                                    SherpaJoinerPath("parakeet-v2"), SherpaTokensPath("parakeet-v2")})
        WriteFile(path, "x");
    // Stops here if the files do not count as installed; otherwise the refusals below could be due
    // to them and not to the library.
    ASSERT_TRUE(engine.IsModelInstalled("parakeet-v2"));
    SpeechRecognitionParams params("parakeet-v2", true, "");
    EXPECT_EQ(params.language, "en");
    auto sound = std::make_shared<MemoryData>(16000.0, RampChannels(1, 16000));
    // Refused by the engine directly and, in the next line, by the function that picks an engine
    // from the parameters. Both return an empty result.
    EXPECT_FALSE(engine.CreateRecognizer(sound, "parakeet-v2", params, 0));
    EXPECT_FALSE(MakeSpeechRecognizer(sound, params, 0));

    // The same refusal seen through a recognition node, which shows a general message and not the
    // engine's own reason.
    EXPECT_EQ(RecognitionNodeError(*loop_, "parakeet-v2"),
              "Speech recognition is not available for the selected model or locale.");
}

// tar may end before its input does; the write that finds the pipe closed is
// an error, not a signal that ends the program.
TEST_F(SherpaModelsTest, WritingToAChildThatHasEndedFailsWithEPIPE)
{
    // Repeated here because each test may run alone; the blocker below must then be what keeps the
    // signal from ending the program.
    signal(SIGPIPE, SIG_DFL);
    SigPipeBlocker quiet;
    PipedChildProcess child;
    // The child never reads its input, so its end of the pipe closes with the data unread.
    ASSERT_EQ(child.Start("/usr/bin/sh", {"sh", "-c", "echo gone; exit 3"}), PipedChildProcess::StartResult::Started);
    // One mebibyte is more than a pipe holds by default, so even the first write cannot vanish
    // into the buffer before the child ends.
    const std::string block(1 << 20, 'x');
    bool wrote = true;
    // The bound keeps a faulty Write from looping forever.
    for (int i = 0; i < 64 && wrote; ++i)
        wrote = child.Write(block.data(), block.size());
    EXPECT_FALSE(wrote);
    // Read before further calls on the child, which could overwrite errno.
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(child.Wait(), 3);
    // What the child wrote before it ended can still be read after the wait, and the failed writes
    // have not lost it.
    EXPECT_EQ(child.Output(4096), "gone\n");

    // A program that cannot be started is reported by Start itself and not later as an exit code.
    PipedChildProcess missing;
    EXPECT_EQ(missing.Start("/nonexistent/peltrane-test/tar", {"tar"}), PipedChildProcess::StartResult::NotStarted);
}
