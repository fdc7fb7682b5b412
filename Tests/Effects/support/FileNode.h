#pragma once
// A source node over a sound file read at test time (made by an outside tool),
// with real overview trees, for effects checked against that tool's output.

#include "EffectStack/SoundEffect.h"

#include <string>
#include <vector>

namespace PN::Testing {

class FileNode : public SoundEffect {
public:
    explicit FileNode(const std::string& path);
    explicit FileNode(SoundDataPtr data);
    const SoundDataPtr& Data() const { return data_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;

private:
    SoundDataPtr data_;
};

// Every channel of a sound file, interleaved, through the program's reader.
std::vector<float> ReadAllOf(const std::string& path, int* channels = nullptr, double* rate = nullptr);

} // namespace PN::Testing
