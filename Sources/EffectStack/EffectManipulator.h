#pragma once
// Draggable handles of an edit that can be adjusted after it was made. The
// scripts that create such a node attach a manipulator to it; the wave view
// draws the current node's handles and, while one is dragged, asks the
// manipulator for the node that the edit would give with the handle at the
// pointer. Each handle carries the Scheme procedure that answers: called with
// the dragged position, it returns (node . position), the node built for it
// and where the handle actually ends up. The manipulator keeps no state of a
// drag: the scripts answer every call from scratch.
//
// Rows are indexed like the node's channels. Within a row, handles pair up
// (0 and 1, 2 and 3, ...) to bound regions; a cut handle marks one position,
// its flag telling on which side it sits (true: before the position).
//
// Main thread only; calls enter Guile mode for their duration.

#include "EffectStack/SoundEffect.h"
#include "Utils/GuileUtils/ProtectedSCM.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace PN {

class EffectManipulator {
public:
    using Handle = std::pair<SampleTime, ProtectedSCM>;
    using CutHandle = std::pair<std::pair<SampleTime, bool>, ProtectedSCM>;
    using Handles = std::vector<std::vector<Handle>>;
    using CutHandles = std::vector<std::vector<CutHandle>>;

    // Copies both lists; the procedures stay protected while the manipulator lives.
    EffectManipulator(const Handles& handles, const CutHandles& cutHandles, bool mode);

    // 0 for a row at or beyond the last.
    int HandleCount(int row) const;
    SampleTime HandlePosition(int row, int col) const;
    int CutHandleCount(int row) const;
    SampleTime CutHandlePosition(int row, int col) const;
    bool CutHandleValue(int row, int col) const;
    bool Mode() const { return mode_; }

    // Asks handle (row, col)'s procedure for the node with the handle dragged
    // to `pos`; `newPos` receives where the handle ends up. A Scheme error or
    // a reply that is not (node . position) is logged and gives a null node
    // and 0. Indices must come from the counts.
    SoundEffectPtr Manipulate(int row, int col, SampleTime pos, SampleTime& newPos) const;
    SoundEffectPtr ManipulateCut(int row, int col, SampleTime pos, SampleTime& newPos) const;

private:
    static SoundEffectPtr CallHandle(const ProtectedSCM& procedure, SampleTime pos, SampleTime& newPos);

    Handles handles_;
    CutHandles cutHandles_;
    bool mode_;
};

// The manipulator of the scripts' rows (Guile mode): `handles` a list of rows,
// each a list of (position . procedure); `cutHandles` a list of rows, each a
// list of ((position . side) . procedure). Lists end at their first tail that
// is not a pair, so a row that is not a list is empty. A handle that is not a
// pair, or a position that is not a 64-bit exact integer, raises the
// interpreter's error; both lists are converted before anything is built.
boost::shared_ptr<EffectManipulator> MakeEffectManipulator(SCM handles, SCM cutHandles, bool mode);

} // namespace PN
