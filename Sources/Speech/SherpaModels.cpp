/*
 * Resolves model ids against one table of rows and builds file paths, feature settings and list
 * entries from the matching row. The table is the built-in one unless a process-wide slot holds
 * other rows, so replacing it changes lookups, lists and the installed check together.
 * Installation has two stages: a download writes the archive into the model folder, then a
 * detached worker unpacks it and posts the result to the main thread. No record is kept that a
 * model is installed; the answer is worked out from the files on disk at the time of asking.
 */
#include "Speech/SherpaModels.h"

#include "Speech/SherpaArchive.h"
#include "Speech/SpeechModelServer.h"
#include "Utils/DelayedCall.h"
#include "Utils/Download.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/ProcessSlot.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

#include <boost/make_shared.hpp>

#include <filesystem>
#include <system_error>
#include <thread>

namespace PN {
namespace {

using Kind = SherpaModelKind;

// Every row below 2^30 bytes; the order is the order of every model list.
constexpr SherpaModelSpec kBuiltInTable[] = {
    {"parakeet-v2", "Parakeet v2 (English Only)", Kind::Parakeet, 482468385, 80, 0.0f, "encoder.int8.onnx",
     "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
    {"parakeet-v3", "Parakeet v3 (Multilingual)", Kind::Parakeet, 487170055, 80, 0.0f, "encoder.int8.onnx",
     "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
    {"zipformer-rt-en", "English", Kind::Zipformer, 310414022, 80, 0.3f,
     "encoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx", "decoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
     "joiner-epoch-99-avg-1-chunk-16-left-128.int8.onnx", "tokens.txt"},
    {"zipformer-rt-bilingual", "Chinese + English", Kind::Zipformer, 511274346, 80, 0.3f,
     "encoder-epoch-99-avg-1.int8.onnx", "decoder-epoch-99-avg-1.int8.onnx", "joiner-epoch-99-avg-1.int8.onnx",
     "tokens.txt"},
    {"zipformer-rt-fr", "French", Kind::Zipformer, 398444115, 80, 0.3f,
     "encoder-epoch-29-avg-9-with-averaged-model.int8.onnx", "decoder-epoch-29-avg-9-with-averaged-model.int8.onnx",
     "joiner-epoch-29-avg-9-with-averaged-model.int8.onnx", "tokens.txt"},
    {"zipformer-rt-fr-kroko", "French (Kroko, small)", Kind::Zipformer, 57220361, 80, 0.3f, "encoder.onnx",
     "decoder.onnx", "joiner.onnx", "tokens.txt"},
    {"zipformer-rt-es-kroko", "Spanish (Kroko)", Kind::Zipformer, 124394665, 80, 0.3f, "encoder.onnx",
     "decoder.onnx", "joiner.onnx", "tokens.txt"},
    {"zipformer-rt-de-kroko", "German (Kroko)", Kind::Zipformer, 57565698, 80, 0.3f, "encoder.onnx", "decoder.onnx",
     "joiner.onnx", "tokens.txt"},
    {"zipformer-rt-en-kroko", "English (Kroko, small)", Kind::Zipformer, 57267600, 80, 0.3f, "encoder.onnx",
     "decoder.onnx", "joiner.onnx", "tokens.txt"},
    {"zipformer-rt-ru", "Russian (small)", Kind::Zipformer, 24110855, 80, 0.3f, "encoder.int8.onnx", "decoder.onnx",
     "joiner.int8.onnx", "tokens.txt"},
    {"zipformer-rt-multi8", "Multilingual (ar, en, id, ja, ru, th, vi, zh)", Kind::Zipformer, 258999581, 80, 0.3f,
     "encoder-epoch-75-avg-11-chunk-16-left-128.int8.onnx", "decoder-epoch-75-avg-11-chunk-16-left-128.onnx",
     "joiner-epoch-75-avg-11-chunk-16-left-128.int8.onnx", "tokens.txt"},
    {"zipformer-rt-ko", "Korean", Kind::Zipformer, 418218652, 80, 0.3f, "encoder-epoch-99-avg-1.int8.onnx",
     "decoder-epoch-99-avg-1.onnx", "joiner-epoch-99-avg-1.int8.onnx", "tokens.txt"},
    {"zipformer-rt-bn", "Bengali", Kind::Zipformer, 87289525, 80, 0.3f, "encoder.onnx", "decoder.onnx",
     "joiner.onnx", "tokens.txt"},
    {"zipformer-rt-zh", "Chinese", Kind::Zipformer, 310380628, 80, 0.3f,
     "encoder-epoch-20-avg-1-chunk-16-left-128.int8.onnx", "decoder-epoch-20-avg-1-chunk-16-left-128.int8.onnx",
     "joiner-epoch-20-avg-1-chunk-16-left-128.int8.onnx", "tokens.txt"},
    {"zipformer-rt-zh-2025", "Chinese (2025, small)", Kind::Zipformer, 132634597, 80, 0.3f, "encoder.int8.onnx",
     "decoder.onnx", "joiner.int8.onnx", "tokens.txt"},
    {"nemotron-rt-160", "Nemotron Realtime 160 ms (Lowest Latency)", Kind::Nemotron, 463945198, 128, 0.16f,
     "encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
    {"nemotron-rt-560", "Nemotron Realtime 560 ms (Balanced)", Kind::Nemotron, 463945051, 128, 0.56f,
     "encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
    {"nemotron-rt-1120", "Nemotron Realtime 1120 ms (Highest Accuracy)", Kind::Nemotron, 463945058, 128, 1.12f,
     "encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
};

using TableSlot = ProcessSlot<struct SherpaTableTag, std::span<const SherpaModelSpec>>;

// The member pointer picks which of the row's file names to append, so the four path functions
// share one lookup. For parakeet-v2 and the encoder member the result is the models folder
// followed by /parakeet-v2/encoder.int8.onnx.
std::string FilePath(const std::string& id, const char* SherpaModelSpec::*file)
{
    const SherpaModelSpec* spec = FindSherpaModel(id);
    return spec ? SherpaModelFolder(id) + "/" + spec->*file : std::string();
}

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as present and DeleteSherpaModel can remove it. Passing the error code keeps a failed query from
// throwing.
bool Exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

} // namespace

std::span<const SherpaModelSpec> SherpaModelTable()
{
    // An empty span in the slot stands for the built-in table, so lookups do not end up with zero
    // rows.
    const std::span<const SherpaModelSpec> rows = TableSlot::Get();
    return rows.empty() ? std::span<const SherpaModelSpec>(kBuiltInTable) : rows;
}

void SetSherpaModelTable(std::span<const SherpaModelSpec> rows) { TableSlot::Set(rows); }

// Scans in table order, so the first of two rows with the same id wins. The pointer leads into the
// current table, not to a copy, and is valid only while those rows live.
const SherpaModelSpec* FindSherpaModel(const std::string& id)
{
    for (const SherpaModelSpec& spec : SherpaModelTable())
        if (id == spec.id)
            return &spec;
    return nullptr;
}

// An unknown id gives false here and in IsSherpaStreamingModel, so false from one does not imply
// true from the other.
bool IsSherpaOfflineModel(const std::string& id)
{
    const SherpaModelSpec* spec = FindSherpaModel(id);
    return spec && spec->kind == SherpaModelKind::Parakeet;
}

bool IsSherpaStreamingModel(const std::string& id)
{
    const SherpaModelSpec* spec = FindSherpaModel(id);
    return spec && (spec->kind == SherpaModelKind::Zipformer || spec->kind == SherpaModelKind::Nemotron);
}

int SherpaModelFeatureDim(const std::string& id)
{
    const SherpaModelSpec* spec = FindSherpaModel(id);
    return spec ? spec->featureDim : 0;
}

// Zero does not prove that the id is unknown: the built-in Parakeet rows hold 0.0 as well.
// nemotron-rt-560 gives 0.56.
float SherpaModelChunkSeconds(const std::string& id)
{
    const SherpaModelSpec* spec = FindSherpaModel(id);
    return spec ? spec->chunkSeconds : 0.0f;
}

// The two flags are copied into the entries without a check against the kind, so the caller has to
// pass those that suit it. A kind without rows gives an empty list.
std::vector<SpeechModelInfo> ListSherpaModels(SherpaModelKind kind, bool offline, bool realTime)
{
    std::vector<SpeechModelInfo> models;
    for (const SherpaModelSpec& spec : SherpaModelTable())
        if (spec.kind == kind)
            models.push_back({spec.id, spec.displayName, FormatModelSize(spec.archiveSize), offline, realTime});
    return models;
}

std::string FormatModelSize(uint64_t bytes)
{
    // Dropping 20 bits rounds down to whole MiB: the 482468385 bytes of parakeet-v2 become 460M.
    if (bytes < (uint64_t(1) << 30))
        return std::to_string(bytes >> 20) + "M";
    // Takes the MiB beyond the last whole GiB and scales them to tenths, rounding down. For
    // 2147483647 bytes that is 2047 MiB, of which 1023 are left over; 1023 * 10 / 1024 gives 9, so
    // the text is 1.9G.
    const uint64_t tenths = ((bytes >> 20) % 1024) * 10 / 1024;
    return std::to_string(bytes >> 30) + "." + std::to_string(tenths) + "G";
}

std::string SherpaModelsFolder() { return AppSupportFolder() + "/Peltrane/SherpaModels"; }

std::string SherpaModelFolder(const std::string& id) { return SherpaModelsFolder() + "/" + id; }

std::string SherpaEncoderPath(const std::string& id) { return FilePath(id, &SherpaModelSpec::encoder); }
std::string SherpaDecoderPath(const std::string& id) { return FilePath(id, &SherpaModelSpec::decoder); }
std::string SherpaJoinerPath(const std::string& id) { return FilePath(id, &SherpaModelSpec::joiner); }
std::string SherpaTokensPath(const std::string& id) { return FilePath(id, &SherpaModelSpec::tokens); }

// The archive lies inside the model folder, so the folder must exist before a download starts, and
// deleting the model also removes an archive left there. Its name is not one of the row's four
// files, so it does not make a model look installed.
std::string SherpaArchivePath(const std::string& id) { return SherpaModelFolder(id) + "/.download.tar.bz2"; }

// Tests presence alone and does not open the files. A folder that is empty or holds just the
// archive counts as not installed, as does one where a single file is missing.
bool IsSherpaModelInstalled(const std::string& id)
{
    if (!FindSherpaModel(id))
        return false;
    for (const std::string& path : {SherpaEncoderPath(id), SherpaDecoderPath(id), SherpaJoinerPath(id),
                                    SherpaTokensPath(id)})
        if (!Exists(path))
            return false;
    return true;
}

bool DeleteSherpaModel(const std::string& id)
{
    const std::string folder = SherpaModelFolder(id);
    if (!Exists(folder))
        return true;
    std::error_code error;
    // The overload with an error code reports a failure instead of throwing. A removal that stops
    // partway may already have deleted some files, so false does not mean the folder is untouched.
    std::filesystem::remove_all(folder, error);
    if (error) {
        PN_LOG_ERROR << "DeleteSherpaModel: " << error.message();
        return false;
    }
    return true;
}

std::string SileroVadModelPath()
{
    std::error_code error;
    // On Linux this link names the running executable, so the search does not depend on the
    // working directory. If it cannot be read, the models folder is used.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::string beside = exe.parent_path().string() + "/silero_vad.onnx";
        // With an empty parent the candidate would be /silero_vad.onnx in the root folder, which
        // is not beside the executable.
        if (!exe.parent_path().empty() && Exists(beside))
            return beside;
    }
    return SherpaModelsFolder() + "/vad/silero_vad.onnx";
}

void InstallSherpaModel(const std::string& id, boost::function<bool(double, const std::string&)> progress,
                        boost::function<void(bool, const std::string&)> done)
{
    const std::string server = SpeechModelServer();
    // Without a server address the caller is told inside this call, before a folder is made or a
    // task started.
    if (server.empty()) {
        if (done)
            done(false, kNoModelServer);
        return;
    }
    const std::string url = server + "/download/whisper/" + id;
    const std::string archive = SherpaArchivePath(id);
    // The download and the unpacking report what cannot be made.
    std::error_code ignored;
    // Has to come before the download, which writes its archive into this folder.
    std::filesystem::create_directories(SherpaModelFolder(id), ignored);

    // Both handlers reach the task through the holder: the progress one to
    // cancel it, the completion one to let it go.
    struct Holder {
        boost::shared_ptr<DownloadToFileTask> task;
        // Completion can run inside MakeDownloadToFileTask, when there is no task here to reset.
        // The flag tells the code after that call not to store a task that has already ended.
        bool finished = false;
    };
    auto holder = boost::make_shared<Holder>();
    DownloadProgress onProgress = [holder, progress](int64_t received, int64_t expected) {
        // Without a known length there is no fraction to compute, so such a report is dropped and
        // offers no chance to cancel.
        if (!progress || expected <= 0)
            return;
        // The download fills the first half of the scale: 30 of 120 bytes gives 0.125. On a
        // refusal the task is moved out of the holder, so a later refusal finds it empty and does
        // not cancel twice, while the local pointer keeps the task alive during Cancel.
        if (!progress(double(received) * 0.5 / double(expected), "Downloading...")) {
            // A cancelled task reports nothing more, so done is never called.
            if (boost::shared_ptr<DownloadToFileTask> task = std::move(holder->task))
                task->Cancel();
        }
    };
    DownloadCompletion onDone = [holder, id, archive, progress, done](bool ok, const std::string& message) {
        holder->finished = true;
        holder->task.reset();
        if (!ok) {
            if (done)
                done(false, message);
            return;
        }
        // The thread is detached and outlives this handler, so it takes copies of what it needs.
        std::thread([id, archive, progress, done] {
            ConfigureNewThread("Sherpa Model Extract", NewThreadQOS::Utility);
            std::string error;
            bool extracted = false;
            // An exception leaving a thread's function would end the process, so it is caught here
            // and turned into a failed result below.
            const std::exception_ptr failure = CatchAtThreadEdge([&] {
                auto adapter = [&progress](uint64_t got, uint64_t total) {
                    // True means carry on: without a total or a progress handler the unpacking
                    // continues unreported, and the division below is not reached with zero.
                    if (total == 0 || !progress)
                        return true;
                    // The worker waits for the main thread's answer, so the lambda may refer to
                    // its locals. Unpacking fills the second half of the scale: 30 of 120 bytes
                    // gives 0.625.
                    try {
                        return MainThreadCaller().CallAndWait(
                            [&] { return progress(double(got) * 0.5 / double(total) + 0.5, "Extracting..."); });
                    } catch (const std::runtime_error&) {
                        return false; // the main thread's queue went away: nobody waits for this any more
                    }
                };
                extracted = ExtractSherpaArchive(id, archive, adapter, error);
            });
            if (failure) {
                // Both values are replaced, so done receives false together with the exception's
                // text.
                extracted = false;
                error = ExceptionText(failure);
            }
            // This call does not wait, so the result is captured by copy: the worker may have
            // ended before the main thread runs it.
            MainThreadCaller().Call([done, extracted, error] {
                if (done)
                    done(extracted, error);
            });
        }).detach();
    };
    boost::shared_ptr<DownloadToFileTask> task = MakeDownloadToFileTask(url, archive, onProgress, onDone);
    // A download that failed at once has reported already; nothing to keep.
    if (!holder->finished)
        holder->task = task;
}

} // namespace PN
