#pragma once
// What the engines over the sherpa-onnx library share: the sherpa model
// catalogue's installation and deletion, which need no library, and their
// availability, which does (without the library an engine is unavailable,
// with the library's reason, so no dialog offers its models). Each engine adds
// its name, its rows of the catalogue, its languages and its recognisers.

#include "Speech/SpeechRecognizer.h"

namespace PN {

class SherpaEngine : public SpeechRecognizerEngine {
public:
    bool HasDownloadableModels() const override { return true; }
    bool IsModelInstalled(const std::string& model) const override;
    std::string ModelsFolder() const override;
    void InstallModel(const std::string& model, InstallProgress progress, InstallDone done) override;
    bool DeleteModel(const std::string& model) override;
    bool IsAvailable() const override;
    std::string UnavailableReason() const override;
};

} // namespace PN
