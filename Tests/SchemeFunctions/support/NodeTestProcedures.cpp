// Procedures that give the Scheme tests edit nodes to work on and reach the
// native side of conversions and draggable handles.

#include "EffectStack/EffectFromSCM.h"
#include "EffectStack/EffectManipulator.h"
#include "EffectStack/IDEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "Effects/CombineEffect.h"
#include "FileFormats/RegisterFileFormats.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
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
    std::vector<PN::SampleTime> counts = FromSCM<std::vector<PN::SampleTime>>(lengths, 1, "test-silence-node");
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

// (test-file-node path [rate]): a node with the channels, length and source
// format of a sound file (its audio is a ramp); `rate` gives the node another
// frame rate than the file's. #f when no format reads the file.
SCM test_file_node(const std::string& path, SCM rate)
{
    static const bool registered = [] { RegisterFileFormats(); return true; }();
    (void)registered;
    ImportedFormat format;
    SoundDataPtr data = OpenWithFileFormats(path, format);
    if (!data)
        return SCM_BOOL_F;
    const double nodeRate = scm_is_number(rate) ? scm_to_double(rate) : data->FrameRate();
    auto node = boost::make_shared<Testing::SourceNode>(data->ChannelCount(), nodeRate, data->FrameCount(0));
    node->SetImportedFormat(format);
    return SchemeResult<sound_effect>::Make(sound_effect(SoundEffectPtr(node)));
}

SCM test_file_node_at_file_rate(const std::string& path)
{
    return test_file_node(path, SCM_BOOL_F);
}

// A source whose format says it was read at `sourceRate` with the stored time
// reference `stored`.
sound_effect test_timed_node(double rate, double sourceRate, SCM stored)
{
    auto node = boost::make_shared<Testing::SourceNode>(1, rate, 10);
    ImportedFormat format;
    format.frameRate = sourceRate;
    format.metadata.SetTimeReference(scm_to_int64(stored));
    node->SetImportedFormat(format);
    return sound_effect(SoundEffectPtr(node));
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
    PN::SampleTime newPos = 0;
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
        PN_SCHEME_DISPATCHER("test-file-node", "test_file_node", &test_file_node_at_file_rate, &test_file_node),
        PN_SCHEME_PROCEDURE("test-timed-node", test_timed_node),
        PN_SCHEME_PROCEDURE("test-manipulate", test_manipulate),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
