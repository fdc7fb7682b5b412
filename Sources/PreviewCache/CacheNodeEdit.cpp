// Edits of overview trees: erase, sub-range, insertion and silence. An edit
// works on the existing pairs alone and rebuilds only the nodes on the paths
// it touches; every untouched subtree is shared with the input tree. Where a
// cut falls inside a pair, that pair's data is dropped and the pairs after the
// cut are carried over whole.

#include "PreviewCache/CacheNode.h"

#include "Utils/Assert.h"

#include <algorithm>

namespace PN {

namespace {
// Cuts, joins and replaces ranges of an overview tree, given as frame positions. An edit descends
// only into children its range touches, subtracting the frames before a child to get positions
// inside it, and rebuilds the parents on the way back. Pieces can return at a lower level than
// their siblings, so they are raised again before they share a parent. Insert splits with SubSet
// where needed and closes with MakeRoot; Update is an Insert followed by an Erase. Positions are
// clamped to the tree before anything is cut.
SampleTime RoundDown(SampleTime t, SampleTime factor) { return t - t % factor; }
// For a factor of 20, 30 goes up to 40 and 40 stays. Both helpers expect t >= 0, because % keeps
// the sign of t: RoundDown(-5, 20) would give 0.
SampleTime RoundUp(SampleTime t, SampleTime factor) { return t % factor ? t - t % factor + factor : t; }
} // namespace

// The result can sit at a lower level than this node, since a single remaining child is returned
// without a parent.
CacheNodePtr CacheNode::Erase(CacheNodePtr self, SampleTime begin, SampleTime end) const
{
    PN_ASSERT(this == self.get());
    CheckTree();
    PN_ASSERT(begin <= end).Value("begin", begin).Value("end", end);
    if (begin >= end)
        return self;
    begin = std::max<SampleTime>(begin, 0);
    end = std::min(end, FrameCount());
    if (begin >= end)
        return self;
    if (end - begin == FrameCount())
        return CacheNodePtr(new CacheNode(SampleTime(0)));

    if (childCount_ > 0) {
        std::vector<CacheNodePtr> newChildren;
        newChildren.reserve(static_cast<size_t>(childCount_));
        SampleTime sum = 0;
        for (CacheNodePtr& child : Children()) {
            const SampleTime frames = child->FrameCount();
            if (sum >= begin && sum + frames <= end) {
                // wholly erased
            } else if (begin < sum + frames && sum < end) {
                // The child gets the range in its own frames and clamps it. Erasing 150 to 250
                // from children of 100, 100 and 100 calls the second with 50 to 150 and the third
                // with -50 to 50, leaving 100, 50 and 50.
                newChildren.push_back(child->Erase(child, begin - sum, end - sum));
            } else {
                newChildren.push_back(std::move(child));
            }
            sum += frames;
        }
        if (newChildren.size() == 1) {
            PN_ASSERT(newChildren.front()->FrameCount() == FrameCount() - (end - begin))
                .Value("newChildren.front()->FrameCount()", newChildren.front()->FrameCount())
                .Value("FrameCount()", FrameCount());
            return newChildren.front();
        }
        if (newChildren.empty())
            return CacheNodePtr(new CacheNode(SampleTime(0)));
        // A partly erased child may have come back lower than its siblings, and a parent needs
        // children of one level. The new parent needs no capacity test, because it holds fewer
        // frames than this node.
        newChildren = LevelNodes(std::move(newChildren), OversamplingFactor() / nextOversamplingFactor);
        CacheNodePtr newRoot = NewParent(level_, newChildren.data(), newChildren.size());
        PN_ASSERT(newRoot->FrameCount() == FrameCount() - (end - begin))
            .Value("newRoot->FrameCount()", newRoot->FrameCount())
            .Value("FrameCount()", FrameCount());
        return newRoot;
    }

    const SampleTime factor = OversamplingFactor();
    CacheNode* leaf = NewNode(level_, FrameCount() - (end - begin), 0, Pairs::Empty);
    CacheNodePtr newNode(leaf);
    // In a leaf of 100 frames with pairs of 20, erasing 30 to 50 keeps the pair 0 to 20, drops the
    // two pairs the cuts fall into, and adds frames 60 to 100 from frame 30 on.
    if (begin > 0)
        AddTo(*leaf, 0, 0, RoundDown(begin, factor));
    if (end < FrameCount()) {
        const SampleTime from = RoundUp(end, factor);
        // Rounding up can pass the end: with 90 frames and end at 85, from is 100 and nothing is
        // left to carry over.
        if (from < FrameCount())
            AddTo(*leaf, begin, from, FrameCount());
    }
    newNode->CheckTree();
    PN_ASSERT(newNode->FrameCount() <= FrameCount());
    return newNode;
}

CacheNodePtr CacheNode::SubSet(CacheNodePtr self, SampleTime begin, SampleTime end) const
{
    PN_ASSERT(this == self.get());
    CheckTree();
    PN_ASSERT(begin <= end).Value("begin", begin).Value("end", end);
    begin = std::max<SampleTime>(begin, 0);
    end = std::min(end, FrameCount());
    if (begin >= end)
        return CacheNodePtr(new CacheNode(SampleTime(0)));
    if (begin == 0 && end == FrameCount() && childCount_ > 0)
        return self;

    if (childCount_ == 0) {
        const SampleTime factor = OversamplingFactor();
        CacheNode* leaf = NewNode(level_, end - begin, 0, Pairs::Empty);
        CacheNodePtr newNode(leaf);
        // Only pairs wholly inside the range are taken: for 30 to 90 in a longer leaf with pairs
        // of 20, frames 40 to 80 are written from 0 on, and the third pair of the 60-frame result
        // stays empty.
        const SampleTime from = RoundUp(begin, factor), to = RoundDown(end, factor);
        if (from < to)
            AddTo(*leaf, 0, from, to);
        newNode->CheckTree();
        return newNode;
    }

    const std::vector<CacheNodePtr> children = Children();
    SampleTime sum = 0;
    for (const CacheNodePtr& child : children) {
        const SampleTime frames = child->FrameCount();
        // A range inside one child needs no parent here, so the result may be several levels
        // lower. Past this loop the range touches at least two children.
        if (sum <= begin && end <= sum + frames)
            return child->SubSet(child, begin - sum, end - sum);
        sum += frames;
    }
    std::vector<CacheNodePtr> newChildren;
    sum = 0;
    for (const CacheNodePtr& child : children) {
        const SampleTime frames = child->FrameCount();
        if (sum >= begin && sum + frames <= end) {
            newChildren.push_back(child);
        } else if (begin < sum + frames && sum < end) {
            CacheNodePtr part = child->SubSet(child, begin - sum, end - sum);
            // A part can come back from deep below; it is wrapped until it stands one level under
            // this node, like the whole children beside it.
            while (part->OversamplingFactor() * nextOversamplingFactor < OversamplingFactor())
                part = WrapInParent(part);
            newChildren.push_back(std::move(part));
        }
        sum += frames;
    }
    return NewParent(level_, newChildren.data(), newChildren.size());
}

CacheNodePtr CacheNode::Insert(CacheNodePtr self, SampleTime pos, CacheNodePtr toInsert) const
{
    PN_ASSERT(this == self.get());
    PN_ASSERT(pos >= 0 && pos <= FrameCount()).Value("pos", pos).Value("FrameCount()", FrameCount());
    CheckTree();
    toInsert->CheckTree();
    if (toInsert->FrameCount() == 0)
        return self;
    pos = std::clamp<SampleTime>(pos, 0, FrameCount());
    CacheNodePtr root = self;
    // InsertHelper places nodes beside others of their own level, so the tree must reach at least
    // the level of toInsert before the descent.
    while (root->OversamplingFactor() < toInsert->OversamplingFactor())
        root = WrapInParent(root);
    CacheNodePtr result = MakeRoot(root->InsertHelper(root, pos, {toInsert}));
    PN_ASSERT(result->FrameCount() == FrameCount() + toInsert->FrameCount())
        .Value("result->FrameCount()", result->FrameCount())
        .Value("FrameCount()", FrameCount())
        .Value("toInsert->FrameCount()", toInsert->FrameCount());
    return result;
}

CacheNodePtr CacheNode::Insert(CacheNodePtr self, SampleTime pos, const PreviewCacheSample* samples,
                               SampleTime oversamplingFactor, SampleTime size) const
{
    PN_ASSERT(this == self.get());
    PN_ASSERT(pos >= 0 && pos <= FrameCount()).Value("pos", pos).Value("FrameCount()", FrameCount());
    CheckTree();
    if (size <= 0)
        return self;
    pos = std::clamp<SampleTime>(pos, 0, FrameCount());
    std::vector<CacheNodePtr> leaves;
    const SampleTime leafFrames = Capacity(0);
    for (SampleTime used = 0; used < size;) {
        const SampleTime chunk = std::min(leafFrames, size - used);
        CacheNode* leaf = NewNode(0, chunk, 0, Pairs::Empty);
        leaves.emplace_back(leaf);
        leaf->Add(samples, oversamplingFactor, 0, used, used + chunk);
        leaf->CheckTree();
        used += chunk;
    }
    // The tree needs no wrapping first, because the new leaves are of level 0 and no node is
    // lower.
    CacheNodePtr result = MakeRoot(InsertHelper(self, pos, leaves));
    PN_ASSERT(result->FrameCount() == FrameCount() + size)
        .Value("result->FrameCount()", result->FrameCount())
        .Value("FrameCount()", FrameCount())
        .Value("size", size);
    return result;
}

CacheNodePtr CacheNode::InsertVoid(CacheNodePtr self, SampleTime pos, SampleTime size) const
{
    PN_ASSERT(this == self.get());
    CheckTree();
    if (size <= 0)
        return self;
    return Insert(self, pos, CreateEmptyNode(size));
}

CacheNodePtr CacheNode::Update(CacheNodePtr self, SampleTime pos, const PreviewCacheSample* samples,
                               SampleTime oversamplingFactor, SampleTime size) const
{
    PN_ASSERT(this == self.get());
    PN_ASSERT(oversamplingFactor == firstOversamplingFactor).Value("oversamplingFactor", oversamplingFactor);
    // The new pairs go in first and push the old ones back by size: with pos 40 and size 20, the
    // old range then lies at 60 to 80 and is erased there. An update past the end lengthens the
    // tree: 100 frames, pos 90 and size 20 give 120, of which 110 to 120 are erased, leaving 110.
    CacheNodePtr inserted = Insert(self, pos, samples, oversamplingFactor, size);
    return inserted->Erase(inserted, pos + size, pos + 2 * size);
}

// Puts nodes, which must share one level, at pos and returns a list, because the insertion can
// overflow this node. Nodes lower than this one are handed down to the child that holds pos; nodes
// of its own level become its siblings.
std::vector<CacheNodePtr> CacheNode::InsertHelper(CacheNodePtr self, SampleTime pos,
                                                  const std::vector<CacheNodePtr>& nodes) const
{
    PN_ASSERT(this == self.get());
    PN_ASSERT(!nodes.empty());
    PN_ASSERT(pos >= 0 && pos <= FrameCount()).Value("pos", pos).Value("FrameCount()", FrameCount());
    CheckTree();
    if (nodes.empty())
        return {self};
    pos = std::clamp<SampleTime>(pos, 0, FrameCount());

    if (nodes.front()->OversamplingFactor() < OversamplingFactor()) {
        std::vector<CacheNodePtr> children = Children();
        SampleTime sum = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            const CacheNodePtr child = children[i];
            // Both ends count, so a position between two children goes to the earlier one: with
            // children of 100 and 100, pos 100 is the end of the first, and the nodes are placed
            // after it without a cut.
            if (sum <= pos && pos <= sum + child->FrameCount()) {
                std::vector<CacheNodePtr> inserted = child->InsertHelper(child, pos - sum, nodes);
                PN_ASSERT(TotalFrames(inserted) == TotalFrames(nodes) + child->FrameCount())
                    .Value("TotalFrames(inserted)", TotalFrames(inserted))
                    .Value("TotalFrames(nodes)", TotalFrames(nodes))
                    .Value("child->FrameCount()", child->FrameCount());
                children.erase(children.begin() + static_cast<long>(i));
                children.insert(children.begin() + static_cast<long>(i), inserted.begin(), inserted.end());
                std::vector<CacheNodePtr> ret = BuildRoots(children);
                PN_ASSERT(TotalFrames(ret) == TotalFrames(children));
                PN_ASSERT(TotalFrames(ret) == TotalFrames(nodes) + FrameCount())
                    .Value("TotalFrames(ret)", TotalFrames(ret))
                    .Value("TotalFrames(nodes)", TotalFrames(nodes))
                    .Value("FrameCount()", FrameCount());
                PN_ASSERT(SameOversamplingFactor(ret));
                for (const CacheNodePtr& node : ret)
                    node->CheckTree();
                return ret;
            }
            sum += child->FrameCount();
        }
        PN_ASSERT(false).Value("pos", pos).Value("FrameCount()", FrameCount());
        return {self};
    }

    std::vector<CacheNodePtr> newNodes;
    if (FrameCount() == 0) {
        // An empty tree's leaf would stay behind as a child of no frames.
        newNodes = nodes;
    } else if (pos == FrameCount()) {
        newNodes.push_back(self);
        newNodes.insert(newNodes.end(), nodes.begin(), nodes.end());
    } else if (pos == 0) {
        newNodes = nodes;
        newNodes.push_back(self);
    } else {
        PN_ASSERT(pos > 0 && pos < FrameCount());
        newNodes.push_back(SubSet(self, 0, pos));
        newNodes.insert(newNodes.end(), nodes.begin(), nodes.end());
        newNodes.push_back(SubSet(self, pos, FrameCount()));
        // SubSet can return either half at a lower level, so both are raised to the level of the
        // nodes between them. As those nodes separate them, the halves are never packed into one
        // parent here.
        newNodes = LevelNodes(std::move(newNodes), OversamplingFactor());
    }
    PN_ASSERT(SameOversamplingFactor(newNodes));
    for (const CacheNodePtr& node : newNodes)
        node->CheckTree();
    PN_ASSERT(TotalFrames(newNodes) == TotalFrames(nodes) + FrameCount())
        .Value("TotalFrames(newNodes)", TotalFrames(newNodes))
        .Value("TotalFrames(nodes)", TotalFrames(nodes))
        .Value("FrameCount()", FrameCount());
    return newNodes;
}

} // namespace PN
