#pragma once
// The catalogue of downloadable sherpa-onnx models shared by the Parakeet,
// Zipformer and Nemotron engines, where their files live, and installing and
// deleting them.
//
// Layout under the per-user data folder:
//   Peltrane/SherpaModels/<id>/                the model folder: the four model
//                                              files and whatever else the archive holds
//   Peltrane/SherpaModels/<id>/.download.tar.bz2  the downloaded archive until it is unpacked
//   Peltrane/SherpaModels/vad/silero_vad.onnx  the voice-activity model, unless one
//                                              lies beside the executable
//
// Lookups compare whole ids byte for byte. The table, the lookups and the
// paths read only constant data and the file system: any thread.

#include "Speech/SpeechRecognizer.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <boost/function.hpp>

namespace PN {

enum class SherpaModelKind : int32_t { Parakeet = 0, Zipformer = 1, Nemotron = 2 };

struct SherpaModelSpec {
    const char* id; // begins with its engine's id and "-"
    const char* displayName;
    SherpaModelKind kind;
    uint64_t archiveSize; // bytes of the downloaded archive
    int32_t featureDim;
    float chunkSeconds;
    const char* encoder; // file names inside the model folder
    const char* decoder;
    const char* joiner;
    const char* tokens;
};

// The rows every lookup reads: the built-in eighteen, or those that
// SetSherpaModelTable put in their place.
std::span<const SherpaModelSpec> SherpaModelTable();
// Replaces the rows (which must outlive their use); an empty span brings the
// built-in ones back. For tests, whose fixture archives need rows of their own.
void SetSherpaModelTable(std::span<const SherpaModelSpec> rows);

const SherpaModelSpec* FindSherpaModel(const std::string& id);
bool IsSherpaOfflineModel(const std::string& id);
bool IsSherpaStreamingModel(const std::string& id);
int SherpaModelFeatureDim(const std::string& id);      // 0 when unknown
float SherpaModelChunkSeconds(const std::string& id);  // 0 when unknown

// The rows of one kind, in table order, with the flags given.
std::vector<SpeechModelInfo> ListSherpaModels(SherpaModelKind kind, bool offline, bool realTime);

// Whole MiB below 2^30 bytes ("1023M"), else GiB with one truncated decimal ("1.5G").
std::string FormatModelSize(uint64_t bytes);

std::string SherpaModelsFolder();
// Formed for any id, known or not.
std::string SherpaModelFolder(const std::string& id);
// Model folder + "/" + the file's name; empty for an unknown id.
std::string SherpaEncoderPath(const std::string& id);
std::string SherpaDecoderPath(const std::string& id);
std::string SherpaJoinerPath(const std::string& id);
std::string SherpaTokensPath(const std::string& id);
// The archive a download writes: model folder + "/.download.tar.bz2".
std::string SherpaArchivePath(const std::string& id);

// A known id whose four files all exist (any kind of entry).
bool IsSherpaModelInstalled(const std::string& id);
// Removes the model folder; true also when there was none. A failure is logged.
bool DeleteSherpaModel(const std::string& id);

// "silero_vad.onnx" beside the executable when it is there, else the models
// folder's "vad/silero_vad.onnx", present or not. Nothing downloads it.
std::string SileroVadModelPath();

// Downloads the model's archive from the model server and unpacks it on a
// worker thread. Call on the main thread; progress (0–0.5 "Downloading...",
// 0.5–1 "Extracting...") and done run there. Progress returning false
// cancels: during the download done never comes, during the unpacking it
// comes with "cancelled".
void InstallSherpaModel(const std::string& id, boost::function<bool(double, const std::string&)> progress,
                        boost::function<void(bool, const std::string&)> done);

} // namespace PN
