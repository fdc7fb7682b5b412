/*
 * Forwards model management to the catalogue functions by model id, and derives availability from
 * whether the shared library pointer is non-null.
 */
#include "Speech/SherpaEngine.h"

#include "Platform/Sherpa/SherpaLibrary.h"
#include "Speech/SherpaModels.h"

namespace PN {

bool SherpaEngine::IsModelInstalled(const std::string& model) const { return IsSherpaModelInstalled(model); }

std::string SherpaEngine::ModelsFolder() const { return SherpaModelsFolder(); }

void SherpaEngine::InstallModel(const std::string& model, InstallProgress progress, InstallDone done)
{
    InstallSherpaModel(model, progress, done);
}

bool SherpaEngine::DeleteModel(const std::string& model) { return DeleteSherpaModel(model); }

bool SherpaEngine::IsAvailable() const { return SherpaLibrary::Shared() != nullptr; }

std::string SherpaEngine::UnavailableReason() const
{
    // Shared fills the string when it returns null; with the library present the reason is an
    // empty string.
    std::string reason;
    if (!SherpaLibrary::Shared(&reason))
        return reason;
    return {};
}

} // namespace PN
