/*
 * Turns the names scripts use for wave kinds, fade shapes and normalisation modes into the numbers
 * the nodes take. Wave kinds and modes share one linear search over constant tables, while fade
 * shapes go to FadeKindFromName. For example "rms" gives RMS, but "RMS" matches no row and gives
 * SamplePeak.
 */
#include "SchemeFunctions/EffectNameTables.h"

#include "Effects/NormalizeEffect.h"
#include "Effects/SoundFader.h"
#include "Effects/WaveGeneratorParams.h"

#include <span>
#include <utility>

namespace PN {
namespace {

using NameRow = std::pair<const char*, int>;

int Lookup(std::span<const NameRow> rows, const std::string& name)
{
    for (const NameRow& row : rows)
        if (name == row.first)
            return row.second;
    // The first row doubles as the default, so reordering a table changes it, and a table must not
    // be empty.
    return rows.front().second;
}

constexpr NameRow kWaveKinds[] = {
    {"sine", WaveSine},         {"rectangle", WaveRectangle},    {"triangle", WaveTriangle},
    {"sawtooth", WaveSawtooth}, {"white-noise", WaveWhiteNoise}, {"pink-noise", WavePinkNoise},
};

// "true-peak" is looked at before the others: the order is the scripts' own.
constexpr NameRow kNormalizeModes[] = {
    {"peak", NormalizeEffect::SamplePeak},
    {"true-peak", NormalizeEffect::TruePeak},
    {"rms", NormalizeEffect::RMS},
    {"lufs", NormalizeEffect::Loudness},
};

} // namespace

int WaveKindFromName(const std::string& name)
{
    return Lookup(kWaveKinds, name);
}

int FadeShapeFromName(const std::string& name)
{
    return FadeKindFromName(name);
}

int NormalizeModeFromName(const std::string& name)
{
    return Lookup(kNormalizeModes, name);
}

} // namespace PN
