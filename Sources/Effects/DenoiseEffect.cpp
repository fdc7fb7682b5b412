/*
 * Measures noise with SoX's noiseprof and reduces it with noisered, carrying the profile between
 * them as text. GetNoiseProfile drains a source through SoX and parses the resulting file;
 * DenoiseEffect fits those rows to its channels and keeps them as text, which is saved with the
 * node and written to a scratch file when cached data is made. The writer and the parser must
 * therefore agree on one format.
 */
#include "Effects/DenoiseEffect.h"

#include "SoundFile/SOXEffectProcessor.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/Serial.h"
#include "Utils/TempFile.h"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace PN {

// Rows are appended in the order of their lines; the index after "Channel" is read but not used.
// Empty input gives an empty profile.
NoiseProfile ReadNoiseProfile(std::istream& in)
{
    NoiseProfile profile;
    while (in) {
        std::string channelWord, colon;
        long index = 0;
        char space = 0;
        if (!(in >> channelWord >> index >> colon) || !in.get(space))
            break;
        if (channelWord != "Channel" || colon != ":" || space != ' ')
            throw std::runtime_error("Failed parsing SOX noise profile");
        std::string line;
        std::getline(in, line);
        std::vector<float>& row = profile.emplace_back();
        size_t at = 0;
        while (at < line.size()) {
            // Splits at a comma or a space alike, so "0.5, 1.25" yields "0.5", an empty piece
            // between comma and space, which is skipped, and "1.25".
            const size_t end = line.find_first_of(", ", at);
            const std::string piece = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!piece.empty()) {
                size_t used = 0;
                const float v = std::stof(piece, &used);
                // stof stops at the first character it cannot use: "1.5x" uses 3 of 4 characters
                // and is refused.
                if (used != piece.size())
                    throw std::invalid_argument("Not a number in a noise profile: " + piece);
                row.push_back(v);
            }
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    return profile;
}

NoiseProfile ReadNoiseProfile(const std::string& text)
{
    std::istringstream in(text);
    return ReadNoiseProfile(in);
}

std::string WriteNoiseProfile(const NoiseProfile& profile)
{
    std::ostringstream out;
    out << std::setprecision(7);
    for (size_t i = 0; i < profile.size(); ++i) {
        out << "Channel " << i << ": ";
        for (size_t j = 0; j < profile[i].size(); ++j)
            out << (j ? ", " : "") << profile[i][j];
        out << '\n';
    }
    return out.str();
}

NoiseProfile GetNoiseProfile(const SoundSourcePtr& source)
{
    const std::string path = MakeTempFile();
    // Declared ahead of the processor and the stream, so it is destroyed after both; the file also
    // goes when either throws.
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{path};
    NoiseProfile profile;
    {
        SOXEffectProcessor processor("noiseprof", source, {path}, -1);
        std::vector<float> scratch(size_t(1024) * size_t(source->ChannelCount()));
        while (processor.GetSamples(scratch.data(), 1024) > 0) {
        }
        // noiseprof writes its profile when the effect stops, so the file must not be opened
        // before this.
        processor.Stop();
        std::ifstream in(path);
        profile = ReadNoiseProfile(in);
    }
    return profile;
}

DenoiseEffect::DenoiseEffect(const SoundEffectPtr& dependency, const NoiseProfile& profile, double amount)
    : CachedSoundEffect(dependency, true, false), amount_(amount)
{
    if (profile.empty())
        throw std::invalid_argument("A noise profile without any channel cannot reduce noise.");
    const size_t channels = size_t(ChannelCount());
    NoiseProfile fitted = profile;
    fitted.resize(std::min(fitted.size(), channels));
    // Repeats the given rows in turn: with 2 rows and 5 channels, channels 2, 3 and 4 get rows 0,
    // 1 and 0.
    for (size_t i = fitted.size(); i < channels; ++i)
        fitted.push_back(profile[i % profile.size()]);
    profileText_ = WriteNoiseProfile(fitted);
}

DenoiseEffect::DenoiseEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    value.Member("profile").Get(profileText_);
    value.Member("amount").Get(amount_);
}

SoundDataPtr DenoiseEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    const std::string path = MakeTempFile();
    {
        // A private scratch file for SoX to read, not a file of the user's.
        std::ofstream out(path, std::ios::trunc);
        out << profileText_;
        out.close();
        // Tested after close, because a write error may show only when the buffer is flushed.
        if (!out) {
            std::remove(path.c_str());
            throw std::runtime_error("Could not write the noise profile to " + path + ".");
        }
    }
    std::ostringstream amount;
    amount << std::setprecision(17) << amount_;
    SoundDataPtr input = Dependency()->BuildSoundData(built, player);
    auto reader = std::make_shared<SoundDataSource>(input, false, 0);
    // The callback holds its own copy of the path, because the processor lives on in the returned
    // data after this function ends.
    auto processor = std::make_shared<SOXEffectProcessor>("noisered", reader, std::vector<std::string>{path, amount.str()},
                                                          -1, [path] { std::remove(path.c_str()); });
    // The result takes its lengths from the input. A seek moves the reader that feeds the
    // processor, and the captured shared pointer keeps that reader alive.
    return std::make_shared<SoundSourceData>(processor, input->FrameCounts(),
                                             [reader](SampleTime pos) { reader->SetPosition(pos); });
}

void DenoiseEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("denoise");
    value.Member("profile").Set(profileText_);
    value.Member("amount").Set(amount_);
}

} // namespace PN
