/*
 * Walks the graph of edit nodes below a given node to search it, carry positions through it,
 * measure it and print it. The walks keep explicit stacks instead of recursing, so a long chain of
 * edits cannot exhaust the call stack. They follow dependencies from newer nodes to older ones,
 * and the two position functions use the falling dates to cut off branches early. Where a node's
 * result depends on those below it, the node stays on the stack until its dependencies have
 * theirs. No state is kept between calls, and a null root yields an empty result or no action.
 */
#include "EffectStack/EffectGraph.h"
#include "Utils/StdoutArchive.h"

#include "Utils/FileUtils.h"
#include "Utils/TempFile.h"

#include <deque>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <typeinfo>

#include <boost/core/demangle.hpp>

namespace PN {

std::string EffectTypeName(const SoundEffect& node)
{
    // typeid of a reference to a polymorphic object gives its dynamic type, so this names the
    // concrete subclass.
    return boost::core::demangle(typeid(node).name());
}

void CollectEffectTree(const SoundEffectPtr& root, const boost::function<void(SoundEffectPtr)>& visit)
{
    if (!root)
        return;
    // Nodes are marked when queued, not when visited, so one shared by several parents is queued
    // and visited only once.
    std::set<const SoundEffect*> visited{root.get()};
    std::deque<SoundEffectPtr> work{root};
    while (!work.empty()) {
        // Taking from the back makes the walk depth first, with a node's last dependency visited
        // before its first.
        SoundEffectPtr node = std::move(work.back());
        work.pop_back();
        visit(node);
        for (const SoundEffectPtr& dependency : node->Dependencies()) {
            if (visited.insert(dependency.get()).second)
                work.push_back(dependency);
        }
    }
}

// On success `pos` becomes the position on the timeline of the node found; on failure it keeps the
// caller's value. If `node` itself has the date, `pos` is already right.
bool ContainsEffectDate(SampleTime& pos, int date, const SoundEffectPtr& node)
{
    if (!node)
        return false;
    if (node->Date() == date)
        return true;
    // Depth first, dependencies in order. Dependencies are older than their
    // nodes, so nothing below a node older than `date` can hold it; and a
    // (node, position) that led nowhere once leads nowhere again, which keeps
    // graphs that share sub-graphs from being searched once per path.
    struct Frame {
        const SoundEffect* node;
        SampleTime pos;
        // Index of the next dependency to try, so the search resumes here once the one below has
        // been exhausted.
        size_t next;
    };
    std::vector<Frame> stack{{node.get(), pos, 0}};
    std::set<std::pair<const SoundEffect*, SampleTime>> fruitless;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& dependencies = frame.node->Dependencies();
        if (frame.next >= dependencies.size()) {
            fruitless.insert({frame.node, frame.pos});
            stack.pop_back();
            continue;
        }
        const int i = static_cast<int>(frame.next++);
        SampleTime mapped = frame.pos;
        // The position has no counterpart in this dependency, so the search goes on with the next
        // one.
        if (!frame.node->TransformPosition(mapped, 0, i, false))
            continue;
        const SoundEffect* dependency = dependencies[static_cast<size_t>(i)].get();
        if (dependency->Date() == date) {
            pos = mapped;
            return true;
        }
        // Searching for date 5, a dependency of date 4 is skipped, while one of date 7 is searched
        // unless this same position already failed there.
        if (dependency->Date() < date || fruitless.count({dependency, mapped}))
            continue;
        // This may reallocate the stack and invalidate `frame`, which is why `next` was advanced
        // beforehand and `frame` is not used afterwards.
        stack.push_back({dependency, mapped, 0});
    }
    return false;
}

// Carries positions upwards, from the nodes of the given date to `top`. Each result pairs an index
// into `positions` with a position on `top`'s timeline. An index may occur several times or not at
// all: if an edit plays frame 100 at both 100 and 1100, index 0 gives (0, 100) and (0, 1100).
std::vector<std::pair<int, SampleTime>> TransformPositionsFromDate(const std::vector<SampleTime>& positions, int date,
                                                                   const SoundEffectPtr& top)
{
    using Images = std::vector<std::pair<int, SampleTime>>;
    Images list;
    for (size_t i = 0; i < positions.size(); ++i)
        list.emplace_back(static_cast<int>(i), positions[i]);
    if (!top)
        return {};

    // Each node's images once, dependencies before the node (post-order with
    // an explicit stack).
    std::map<const SoundEffect*, Images> memo;
    std::vector<std::pair<const SoundEffect*, bool>> stack{{top.get(), false}};
    std::vector<SampleTime> images;
    while (!stack.empty()) {
        auto [node, expanded] = stack.back();
        // Two parents can both push a node before it is computed; the later copy is dropped here.
        if (memo.count(node)) {
            stack.pop_back();
            continue;
        }
        if (node->Date() == date) {
            memo[node] = list;
            stack.pop_back();
            continue;
        }
        if (node->Date() < date) { // everything below is older still
            // Indexing alone stores an empty list, which marks the node as done with no images.
            memo[node];
            stack.pop_back();
            continue;
        }
        const auto& dependencies = node->Dependencies();
        if (!expanded) {
            // Must be set before the pushes below, which may move the stack's elements.
            stack.back().second = true;
            for (const SoundEffectPtr& dependency : dependencies) {
                if (!memo.count(dependency.get()))
                    stack.push_back({dependency.get(), false});
            }
            continue;
        }
        Images result;
        for (size_t k = 0; k < dependencies.size(); ++k) {
            for (const auto& [index, p] : memo[dependencies[k].get()]) {
                images.clear();
                node->TransformPositions(images, p, 0, static_cast<int>(k));
                for (SampleTime q : images)
                    result.emplace_back(index, q);
            }
        }
        memo[node] = std::move(result);
        stack.pop_back();
    }
    return memo[top.get()];
}

// Writes the graph in DOT form. Nodes are identified by date, so the dependencies of a given date
// are followed once, while an edge is written for each dependency link.
void DumpEffectGraph(const std::string& path, const SoundEffectPtr& root)
{
    if (!root)
        return;
    std::ostringstream out;
    auto nodeLine = [&out](const SoundEffect& node) {
        out << "eff" << node.Date() << "[label=\"" << EffectTypeName(node) << "\"];\n";
    };
    out << "digraph G {\n";
    nodeLine(*root);
    std::vector<const SoundEffect*> stack{root.get()};
    std::set<int> dates{root->Date()};
    while (!stack.empty()) {
        const SoundEffect* node = stack.back();
        stack.pop_back();
        for (const SoundEffectPtr& dependency : node->Dependencies()) {
            if (dates.insert(dependency->Date()).second)
                stack.push_back(dependency.get());
            nodeLine(*dependency);
            out << "eff" << node->Date() << " -> eff" << dependency->Date() << ";\n";
        }
    }
    out << "}\n";
    try {
        // The text is written to a temporary first, so an exception while writing skips the
        // replacement of `path`. Failures are reported, not passed on to the caller.
        const TempFileCleanerPtr temporary = PN::ClaimTempSibling(path);
        const std::string text = out.str();
        PN::WriteFully(temporary->file.FD(), text.data(), text.size(), temporary->Name());
        PN::ReplaceItem(path, temporary);
    } catch (const std::exception& e) {
        PN::ArchivedOutput() << "Couldn't write the effect graph: " << e.what() << std::endl;
    }
}

// Prints one line per path rather than per node, so a shared node appears under each of its
// parents. Indentation is three spaces a level, and the heading appears only when `depth` is 0.
void PrintTreeState(const SoundEffectPtr& node, int depth)
{
    if (!node)
        return;
    if (depth == 0)
        PN::ArchivedOutput() << "Tree state for " << static_cast<const void*>(node.get()) << ":\n";
    // Pre-order, dependencies in order: push them last first.
    std::vector<std::pair<const SoundEffect*, int>> stack{{node.get(), depth}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        PN::ArchivedOutput() << std::string(static_cast<size_t>(std::max(d, 0)) * 3, ' ') << EffectTypeName(*n) << ' '
                  << (n->NeedsProcessing() ? (n->IsProcessed() ? "processed" : "pending") : "-") << '\n';
        const auto& dependencies = n->Dependencies();
        for (auto it = dependencies.rbegin(); it != dependencies.rend(); ++it)
            stack.push_back({it->get(), d + 1});
    }
    PN::ArchivedOutput().flush();
}

// Counts the nodes on the longest path down: a node without dependencies is 1. If A depends on B
// and C, and B on C, then C is 1, B is 2 and A is 3. The graph must have no cycles.
int EffectGraphDepth(const SoundEffectPtr& node)
{
    if (!node)
        return 0;
    std::map<const SoundEffect*, int> depths;
    std::vector<std::pair<const SoundEffect*, bool>> stack{{node.get(), false}};
    while (!stack.empty()) {
        auto [n, expanded] = stack.back();
        if (depths.count(n)) {
            stack.pop_back();
            continue;
        }
        if (!expanded) {
            stack.back().second = true;
            for (const SoundEffectPtr& dependency : n->Dependencies()) {
                if (!depths.count(dependency.get()))
                    stack.push_back({dependency.get(), false});
            }
            continue;
        }
        int below = 0;
        for (const SoundEffectPtr& dependency : n->Dependencies())
            below = std::max(below, depths[dependency.get()]);
        depths[n] = below + 1;
        stack.pop_back();
    }
    return depths[node.get()];
}

// Takes ownership of `node` before building, so it is released if the build throws. Null gives a
// null handle.
SoundEffectPtr MakeEffectWithPreview(SoundEffect* node)
{
    SoundEffectPtr held(node);
    if (held)
        held->BuildPreviewCache();
    return held;
}

} // namespace PN
