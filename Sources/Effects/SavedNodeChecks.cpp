/*
 * Compares a restored node with the dependencies it came with and throws at the first mismatch, in
 * a sentence built from the node's name and the numbers found. The combined check runs the count
 * first, then the shape, then the area, because the later steps read the first dependency.
 */
#include "Effects/SavedNodeChecks.h"

#include <stdexcept>
#include <string>

namespace PN {

MCEnsemble WholeArea(const SoundEffectPtr& dependency)
{
    const MCCache trees = dependency->GetPreviewCache();
    MCEnsemble area(dependency->ChannelCount());
    // A channel without a tree or without frames gets no range at all: lengths of 500 and 0 give
    // [0, 500) and an empty list.
    for (int c = 0; c < area.ChannelCount() && c < trees.ChannelCount(); ++c) {
        const SampleTime frames = trees[c] ? trees[c]->FrameCount() : 0;
        if (frames > 0)
            area.Channel(c).Add(Range{0, frames});
    }
    return area;
}

void CheckDependencyCount(const std::vector<SoundEffectPtr>& dependencies, size_t expected, const char* node)
{
    if (dependencies.size() != expected)
        throw std::runtime_error(std::string("A saved ") + node + " edit needs " + std::to_string(expected) +
                                 (expected == 1 ? " dependency" : " dependencies") + ", not " +
                                 std::to_string(dependencies.size()) + ".");
}

void CheckSameShape(const SoundEffect& node, const SoundEffect& dependency, const char* node_name)
{
    if (node.ChannelCount() != dependency.ChannelCount())
        throw std::runtime_error(std::string("A saved ") + node_name + " edit has " +
                                 std::to_string(node.ChannelCount()) + " channels over a sound of " +
                                 std::to_string(dependency.ChannelCount()) + ".");
    // Compared exactly, without tolerance, so a saved rate has to read back as the very same
    // value.
    if (node.FrameRate() != dependency.FrameRate())
        throw std::runtime_error(std::string("A saved ") + node_name + " edit has the frame rate " +
                                 std::to_string(node.FrameRate()) + " over a sound of " +
                                 std::to_string(dependency.FrameRate()) + ".");
}

void CheckWholeOfDependency(const CachedSoundEffect& node, const std::vector<SoundEffectPtr>& dependencies,
                            size_t expectedDependencies, const char* node_name)
{
    CheckDependencyCount(dependencies, expectedDependencies, node_name);
    // The count check makes this element exist, provided the caller expects at least one
    // dependency.
    const SoundEffectPtr& dependency = dependencies.front();
    CheckSameShape(node, *dependency, node_name);
    // Equality is required: an area one frame short is refused too.
    if (!(node.Area() == WholeArea(dependency)))
        throw std::runtime_error(std::string("The saved area of a ") + node_name +
                                 " edit is not the whole of the sound below it.");
}

} // namespace PN
