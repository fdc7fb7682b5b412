#pragma once
// Walks of the edit graph below a node, through the base node interface only:
// visiting every node once, carrying positions between the timeline of an
// older node (named by its creation number, Date()) and a top node's, and two
// debugging dumps. None of them recurses, so histories of any length are safe.

#include "EffectStack/SoundEffect.h"

#include <string>
#include <utility>
#include <vector>

#include <boost/function.hpp>

namespace PN {

// Calls `visit` once for every node reachable from root, root first, then the
// subtree of its last dependency, and so on (last in, first out).
void CollectEffectTree(const SoundEffectPtr& root, const boost::function<void(SoundEffectPtr)>& visit);

// True when the node of that date lies below `node` (or is it) along
// dependencies into which `pos` maps on channel 0; pos is then the position on
// that node's timeline. Otherwise false, with pos unchanged.
bool ContainsEffectDate(SampleTime& pos, int date, const SoundEffectPtr& node);

// Every image on top's timeline of the given positions of the node of that
// date, each paired with the index of the position it comes from. A position
// may have no image, one, or several.
std::vector<std::pair<int, SampleTime>> TransformPositionsFromDate(const std::vector<SampleTime>& positions, int date,
                                                                   const SoundEffectPtr& top);

// The graph below root as a Graphviz file (nodes "eff<date>" labelled with
// their class). Nothing is written when the file cannot be made.
void DumpEffectGraph(const std::string& path, const SoundEffectPtr& root);

// Prints the processing state of every node below `node` to standard output,
// indented by depth; a shared node prints once per path.
void PrintTreeState(const SoundEffectPtr& node, int depth = 0);

// 1 for a node without dependencies, else 1 + the largest depth below it.
int EffectGraphDepth(const SoundEffectPtr& node);

// Takes a newly created node, builds its overview trees and hands it back held
// by a pointer (which owns it even when building throws).
SoundEffectPtr MakeEffectWithPreview(SoundEffect* node);

// The node's class as its run-time type reports it, readable.
std::string EffectTypeName(const SoundEffect& node);

} // namespace PN
