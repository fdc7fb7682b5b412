/*
 * Checks how a cache file is written to a saved record and rebuilt from it. Serialize stores the
 * rate, channel count, frame count, sample format and file name; the constructor that takes such a
 * record brings the named file into the current cache folder. That folder is set outside the
 * object, so each test sets it before it makes a file. A new file is deleted with its handle while
 * a restored one is kept, and the tests count folder entries to see that nothing extra is left.
 */
#include "SoundFile/SoundCacheFile.h"
#include "Utils/CacheFolder.h"
#include "Utils/Serial.h"
#include "Utils/SystemError.h"

#include "SoundFile/support/SampleTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace PN;
using namespace PN::SampleTest;

namespace {

size_t FilesIn(const std::string& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

std::vector<float> ReadAllFrames(const SoundCacheFile& file)
{
    auto data = file.MakeSoundData();
    std::vector<float> out(static_cast<size_t>(data->MaxFrameCount() * data->ChannelCount()));
    EXPECT_EQ(data->GetSamples(out.data(), 0, data->MaxFrameCount()), data->MaxFrameCount());
    return out;
}

// Returns 0 if the path cannot be examined.
dev_t DeviceOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

ino_t InodeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// A document keeps its rendered samples in a file next to itself and names it in
// the saved node; opening the document again brings the file back into the
// session's cache folder, by a hard link where it can and by a copy across file
// systems.
TEST(SoundCacheFileSaving, RestoresAFileSavedNextToADocument)
{
    struct Case {
        const char* name;
        std::string documentParent;
        bool linked; // the session's name and the document's share one file
    } cases[] = {
        {"same file system", "", true},
        {"other file system", "/dev/shm", false},
    };
    for (const auto& c : cases) {
        PNTest::ScratchFolder cache, document(c.documentParent);
        // The copy is made only across two file systems. If /dev/shm turns out to be on the
        // cache's own, the case is reported as a failure rather than passing without having tested
        // anything.
        if (c.documentParent.size() && DeviceOf(document.Path()) == DeviceOf(cache.Path())) {
            ADD_FAILURE() << c.name << ": no second file system to test with";
            continue;
        }
        PN::SetCacheFolder(cache.Path());

        std::vector<float> samples;
        // 3000 samples are 1000 frames of 3 channels, with values from -0.4 to about 0.38, well
        // inside what int16 storage can hold.
        for (int i = 0; i < 3000; ++i)
            samples.push_back(static_cast<float>(i % 200) / 256.0f - 0.4f);
        Serial::Value saved;
        {
            SoundCacheFile file(44100, 3, {1000, 1000, 800}, CacheFormat::Int16);
            ASSERT_EQ(file.MakeDestination()->AcceptSamples(samples.data(), 1000), 1000);
            // Int16 storage changes the values slightly, so the restored file is later compared
            // with what this one gives back, not with the floats written.
            const auto written = ReadAllFrames(file);
            Serial::MyValue record(saved);
            file.Serialize(record);
            // Saving puts the samples beside the document under the document's own name.
            const std::string besideDocument = document.File("take.pncache");
            // The copy is taken while the handle lives, because the session's file is deleted when
            // this scope ends. The record is then pointed at the copy.
            std::filesystem::copy_file(file.FileName(), besideDocument);
            record.Member("filename").Set(besideDocument);
            samples = written;
        }
        EXPECT_EQ(FilesIn(cache.Path()), 0u) << c.name << ": the session's own file goes with its handle";

        const Serial::Value& record = saved;
        EXPECT_EQ(record.GetObject().at("frame-rate").GetReal(), 44100.0);
        EXPECT_EQ(record.GetObject().at("channel-count").GetInt64(), 3);
        // The channel lengths were 1000, 1000 and 800; the record holds the longest.
        EXPECT_EQ(record.GetObject().at("frame-count").GetInt64(), 1000);
        EXPECT_EQ(record.GetObject().at("cache-format").GetString(), "int16");

        std::string restoredName;
        {
            SoundCacheFile restored{Serial::MyConstValue(saved)};
            EXPECT_EQ(restored.FrameRate(), 44100.0) << c.name;
            EXPECT_EQ(restored.ChannelCount(), 3) << c.name;
            EXPECT_EQ(restored.FrameCount(), 1000) << c.name;
            EXPECT_EQ(restored.GetCacheFormat(), CacheFormat::Int16) << c.name;
            restoredName = restored.FileName();
            EXPECT_EQ(std::filesystem::path(restoredName).parent_path(), std::filesystem::path(cache.Path()))
                << c.name;
            // Equal inode numbers mean two names for one file, which is what a hard link gives; a
            // copy has an inode of its own.
            EXPECT_EQ(InodeOf(restoredName) == InodeOf(document.File("take.pncache")), c.linked) << c.name;
            // Deleting the document's file leaves the session's name intact.
            ASSERT_EQ(unlink(document.File("take.pncache").c_str()), 0);
            EXPECT_EQ(ReadAllFrames(restored), samples) << c.name;
        }
        EXPECT_EQ(access(restoredName.c_str(), F_OK), 0) << c.name << ": a restored file is kept by default";
    }
}

TEST(SoundCacheFileSaving, FormatDefaultsToFloat)
{
    PNTest::ScratchFolder cache;
    PN::SetCacheFolder(cache.Path());
    SoundCacheFile original(48000, 1, CacheFormat::Float);
    const float one = 0.75f;
    original.MakeDestination()->AcceptSamples(&one, 1);
    struct Case {
        const char* name;
        Serial::Value format; // null: no key
        CacheFormat expected;
    } cases[] = {
        {"absent", Serial::Value(), CacheFormat::Float},
        {"float", Serial::Value("float"), CacheFormat::Float},
        {"int16", Serial::Value("int16"), CacheFormat::Int16},
        {"unknown text", Serial::Value("int24"), CacheFormat::Float},
        {"not text", Serial::Value(1), CacheFormat::Float},
    };
    for (const auto& c : cases) {
        Serial::Value saved;
        Serial::MyValue record(saved);
        original.Serialize(record);
        // Serialize writes this key, so it is removed first and put back only for the cases that
        // give a value. Text that names no known format and a value that is not text both fall
        // back to float instead of failing.
        saved.GetObject().erase("cache-format");
        if (!c.format.IsNull())
            record.Member("cache-format").Set(c.format);
        SoundCacheFile restored{Serial::MyConstValue(saved)};
        EXPECT_EQ(restored.GetCacheFormat(), c.expected) << c.name;
        // Restored files are kept by default, so each one is told to delete itself.
        restored.SetUnlinkOnDestroy(true);
    }
}

TEST(SoundCacheFileSaving, BadRecordsTouchNoFile)
{
    PNTest::ScratchFolder cache;
    PN::SetCacheFolder(cache.Path());
    SoundCacheFile original(48000, 2, CacheFormat::Float);
    Serial::Value good;
    Serial::MyValue record(good);
    original.Serialize(record);
    struct Case {
        const char* name;
        const char* key;
        Serial::Value value; // null: the key is removed
    } cases[] = {
        {"no frame rate", "frame-rate", Serial::Value()},
        {"no file name", "filename", Serial::Value()},
        {"text for a count", "channel-count", Serial::Value("two")},
        {"frame count as text", "frame-count", Serial::Value("10")},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy of the good record, so it has a single fault.
        Serial::Value bad = good;
        if (c.value.IsNull())
            bad.GetObject().erase(c.key);
        else
            bad.GetObject()[c.key] = c.value;
        EXPECT_THROW(SoundCacheFile{Serial::MyConstValue(bad)}, std::runtime_error) << c.name;
        // The one entry is the original's file. A second would mean that the constructor had left
        // a file behind for a record it then refused.
        EXPECT_EQ(FilesIn(cache.Path()), 1u) << c.name;
    }
    // This record is well formed and fails only when the file is fetched, so the error is a
    // SystemError. Here too no new entry may stay in the folder.
    Serial::Value missing = good;
    missing.GetObject()["filename"] = Serial::Value(cache.Path() + "/no-such-file");
    EXPECT_THROW(SoundCacheFile{Serial::MyConstValue(missing)}, PN::SystemError);
    EXPECT_EQ(FilesIn(cache.Path()), 1u);
}
