/*
 * Gathers what an export takes from a node: metadata with the node's markers, sound data, and two
 * callbacks that translate between movie times and frames of the edited node. The callbacks hold
 * their own SoundEffectPtr, so they do not depend on the caller's variable.
 */
#include "SchemeFunctions/ExportPreparation.h"

#include "EffectStack/EffectGraph.h"
#include "MetaData/ImportedFormat.h"
#include "Utils/Logging.h"

namespace PN {

MetaData ExportMetaData(const SoundEffectPtr& node)
{
    MetaData metadata = node->ImportedFormat().metadata;
    metadata.SetMarkers(node->GetMarkers());
    return metadata;
}

PreparedExport PrepareExport(const SoundEffectPtr& node, MetaData metadata)
{
    PreparedExport prepared{node->MakeSoundData(false), std::move(metadata)};
    // Runs after the data is made, because the target rate is read from it, and works on the moved
    // copy, as the parameter is empty of use by now.
    prepared.metadata.RescaleTimeReference(node->ImportedFormat().frameRate, prepared.data->FrameRate());
    return prepared;
}

VideoTimeMap MovieTimeMap(int date, double importedRate, const SoundEffectPtr& node)
{
    return [date, importedRate, node](double seconds) {
        // Whole frames of the exported node, truncated toward zero.
        SampleTime position = SampleTime(seconds * node->FrameRate());
        if (importedRate <= 0 || !ContainsEffectDate(position, date, node))
            return -1.0;
        // Seconds in the imported sound; -1.0 above means there is no such time.
        return double(position) / importedRate;
    };
}

VideoFrameMap MovieFrameMap(int date, double importedRate, const SoundEffectPtr& node)
{
    return [date, importedRate, node](const std::vector<double>& times) {
        std::vector<SampleTime> positions;
        positions.reserve(times.size());
        // Adding 0.5 rounds to the nearest frame: 0.0001 s at 8000 is 0.8 and becomes 1, not 0.
        for (double t : times)
            positions.push_back(SampleTime(t * importedRate + 0.5));
        std::vector<std::pair<int, double>> frames;
        const double rate = node->FrameRate();
        if (rate <= 0)
            return frames;
        for (const auto& [index, position] : TransformPositionsFromDate(positions, date, node))
            frames.emplace_back(index, double(position) / rate);
        return frames;
    };
}

namespace detail {

void LogExportFailure(const char* where, const std::exception* e)
{
    if (e)
        PN_LOG_ERROR << where << *e;
    else
        PN_LOG_ERROR << where << "Unknown exception.";
}

} // namespace detail

} // namespace PN
