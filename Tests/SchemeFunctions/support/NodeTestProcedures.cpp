// Procedures that give the Scheme tests edit nodes to work on and reach the
// native side of conversions and draggable handles.

#include "EffectStack/EffectFromSCM.h"
#include "EffectStack/EffectManipulator.h"
#include "EffectStack/IDEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "Effects/CombineEffect.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <libguile.h>

namespace PN {
namespace {

// (test-source-node channels rate frames): a ramp held in memory.
sound_effect test_source_node(int channels, double rate, SCM frames)
{
    return sound_effect(boost::make_shared<Testing::SourceNode>(channels, rate, scm_to_int64(frames)));
}

// A source that processes in the background and never finishes by itself.
sound_effect test_unfinished_node(int channels, double rate, SCM frames)
{
    auto node = boost::make_shared<Testing::SourceNode>(channels, rate, scm_to_int64(frames));
    Ensemble pending;
    pending.Add({0, scm_to_int64(frames)});
    node->SetProcessing(MCEnsemble(channels, pending));
    node->SetProcessed(false);
    return sound_effect(SoundEffectPtr(node));
}

// Silence with one length per channel.
sound_effect test_silence_node(SCM lengths, double rate)
{
    std::vector<SampleTime> counts = FromSCM<std::vector<SampleTime>>(lengths, 1, "test-silence-node");
    const int channels = static_cast<int>(counts.size());
    return sound_effect(boost::make_shared<CombineEffect>(std::move(counts), channels, rate));
}

sound_effect test_cut_node(const sound_effect& e, SCM begin, SCM end)
{
    return sound_effect(boost::make_shared<Testing::CutNode>(e.Get(), Range{scm_to_int64(begin), scm_to_int64(end)}));
}

sound_effect test_id_node(const sound_effect& e)
{
    return sound_effect(boost::make_shared<IDEffect>(e.Get()));
}

// The native conversion of any script value to a node.
sound_effect test_convert_node(SCM value)
{
    return sound_effect(CatchSchemeError([&] { return FromSCM<SoundEffectPtr>(value, 1, "test-convert-node"); }));
}

// (test-manipulate e row col pos): what dragging handle (row, col) of e's
// manipulator to pos gives, as (node . position), or #f for no node.
SCM test_manipulate(const sound_effect& e, int row, int col, SCM pos)
{
    if (!e.Get()->Manipulator() || col >= e.Get()->Manipulator()->HandleCount(row))
        return SCM_BOOL_F;
    SampleTime newPos = 0;
    SoundEffectPtr node = e.Get()->Manipulator()->Manipulate(row, col, scm_to_int64(pos), newPos);
    if (!node)
        return SCM_BOOL_F;
    return scm_cons(SchemeResult<sound_effect>::Make(sound_effect(node)), scm_from_int64(newPos));
}

} // namespace

void RegisterNodeTestProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("test-source-node", test_source_node),
        PN_SCHEME_PROCEDURE("test-unfinished-node", test_unfinished_node),
        PN_SCHEME_PROCEDURE("test-silence-node", test_silence_node),
        PN_SCHEME_PROCEDURE("test-cut-node", test_cut_node),
        PN_SCHEME_PROCEDURE("test-id-node", test_id_node),
        PN_SCHEME_PROCEDURE("test-convert-node", test_convert_node),
        PN_SCHEME_PROCEDURE("test-manipulate", test_manipulate),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
