// The movie a document came from or was linked to.

#include "Engine/WaveViewEngineImpl.h"

namespace PN {

// Passes questions about the document's movie on to linkedMovie, and keeps the source node, its
// frame rate and the transcode choice beside it.
void WaveViewEngine::LinkVideoFile(const std::string& path) { impl_->linkedMovie.Reset(path); }

bool WaveViewEngine::HasVideoLinked() const { return impl_->linkedMovie.IsOpen(); }

std::string WaveViewEngine::LinkedVideoPath() const { return impl_->linkedMovie.Path(); }

PN::FDHandle WaveViewEngine::DupVideoFD() const { return impl_->linkedMovie.DupFD(); }

int WaveViewEngine::LinkedVideoFD() const { return impl_->linkedMovie.FD(); }

std::string WaveViewEngine::LinkedVideoLinkPath() const { return impl_->linkedMovie.FDLinkPath(); }

bool WaveViewEngine::VideoFileChanged() const { return impl_->linkedMovie.HasChanged(); }

// Stored apart from linkedMovie, so linking another file leaves this and the frame rate as they
// were.
int WaveViewEngine::VideoSourceEffectId() const { return impl_->movieSourceNode; }

double WaveViewEngine::VideoSourceFrameRate() const { return impl_->movieSourceFrameRate; }

bool WaveViewEngine::GetTranscodeVideo() const { return impl_->transcodeVideo; }

// Only records the choice; CopyStateFrom carries it to another document.
void WaveViewEngine::SetTranscodeVideo(bool transcode) { impl_->transcodeVideo = transcode; }

} // namespace PN
