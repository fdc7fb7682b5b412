/*
 * Serves the wave view from two nested tables, one of plain handles and one of cut handles, each
 * entry pairing a position with a Scheme procedure. MakeEffectManipulator fills the tables from
 * Scheme lists, and nothing here changes them afterwards. Counts and positions are plain lookups,
 * while both drag methods pick a procedure and share CallHandle, which runs it and splits its
 * reply into a node and a position.
 */
#include "EffectStack/EffectManipulator.h"

#include "EffectStack/EffectFromSCM.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/Logging.h"

#include <cstdint>

namespace PN {

EffectManipulator::EffectManipulator(const Handles& handles, const CutHandles& cutHandles, bool mode)
    : handles_(handles), cutHandles_(cutHandles), mode_(mode)
{
}

// A negative row also counts 0, since the sign is tested before the cast: with two rows, -1 and 2
// both give 0.
int EffectManipulator::HandleCount(int row) const
{
    return row >= 0 && static_cast<size_t>(row) < handles_.size()
               ? static_cast<int>(handles_[static_cast<size_t>(row)].size())
               : 0;
}

// Unlike the counts, a bad index throws std::out_of_range here; a col of -1 turns into a huge
// size_t, which at() rejects.
SampleTime EffectManipulator::HandlePosition(int row, int col) const
{
    return handles_.at(static_cast<size_t>(row)).at(static_cast<size_t>(col)).first;
}

int EffectManipulator::CutHandleCount(int row) const
{
    return row >= 0 && static_cast<size_t>(row) < cutHandles_.size()
               ? static_cast<int>(cutHandles_[static_cast<size_t>(row)].size())
               : 0;
}

SampleTime EffectManipulator::CutHandlePosition(int row, int col) const
{
    // The inner pair is (position, side), so the position sits one level deeper than in a plain
    // handle.
    return cutHandles_.at(static_cast<size_t>(row)).at(static_cast<size_t>(col)).first.first;
}

bool EffectManipulator::CutHandleValue(int row, int col) const
{
    return cutHandles_.at(static_cast<size_t>(row)).at(static_cast<size_t>(col)).first.second;
}

SoundEffectPtr EffectManipulator::Manipulate(int row, int col, SampleTime pos, SampleTime& newPos) const
{
    return CallHandle(handles_.at(static_cast<size_t>(row)).at(static_cast<size_t>(col)).second, pos, newPos);
}

SoundEffectPtr EffectManipulator::ManipulateCut(int row, int col, SampleTime pos, SampleTime& newPos) const
{
    return CallHandle(cutHandles_.at(static_cast<size_t>(row)).at(static_cast<size_t>(col)).second, pos, newPos);
}

// Writes newPos only once the call is over; an exception other than DeferredSchemeError passes
// through and leaves it untouched.
SoundEffectPtr EffectManipulator::CallHandle(const ProtectedSCM& procedure, SampleTime pos, SampleTime& newPos)
{
    // The procedure stays protected for the call even if the manipulator is
    // replaced from inside it.
    const ProtectedSCM held = procedure;
    using Reply = std::pair<SoundEffectPtr, int64_t>;
    Reply reply;
    try {
        reply = CallGuile<Reply>(GuileCallSite(held.Get(), "handle procedure"), static_cast<int64_t>(pos));
    } catch (const DeferredSchemeError&) {
        // The answer's node part stood for no node: the drag gives nothing.
        PN_LOG_ERROR << "A draggable handle answered with a value that is no edit node.";
        newPos = 0;
        return {};
    }
    newPos = reply.second;
    return reply.first;
}

// Must be called in Guile mode, as both conversions read Scheme values. The constructor copies the
// converted rows, so the locals can go when this returns.
boost::shared_ptr<EffectManipulator> MakeEffectManipulator(SCM handles, SCM cutHandles, bool mode)
{
    AssertGuileMode();
    EffectManipulator::Handles rows = FromSCM<EffectManipulator::Handles>(handles, 2, "sound-effect-set-manipulator");
    // A bad cut handle leaves this frame by a Scheme non-local exit: the rows
    // converted so far release their procedures then.
    detail::UnwindCleanup cleanup(detail::DestroyObject<EffectManipulator::Handles>, &rows);
    auto cutRows = FromSCM<EffectManipulator::CutHandles>(cutHandles, 3, "sound-effect-set-manipulator");
    return boost::shared_ptr<EffectManipulator>(new EffectManipulator(rows, cutRows, mode));
}

} // namespace PN
