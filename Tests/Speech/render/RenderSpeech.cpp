// Renders one text through MakeSpeechSource into a file of interleaved 32-bit
// floats, in a process of its own:
//
//   speech-render <voice id> <rate> <pitch> <frame rate> <channels> <text> <output>
//
// The speech engine carries pitch-flutter state from one synthesis to the next
// that nothing resets, so only a process's first synthesis can match the engine
// tool's output sample for sample; the oracle tests render each case here.

#include "Effects/Speech/SpeechSynthesizer.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s voice rate pitch frame-rate channels text output\n", argv[0]);
        return 2;
    }
    try {
        auto synth = PN::MakeSpeechSynthesizer();
        synth->SelectVoice(argv[1]);
        synth->SetRate(std::atof(argv[2]));
        synth->SetPitch(std::atof(argv[3]));
        const int channels = std::atoi(argv[5]);
        PN::SoundSourcePtr source = PN::MakeSpeechSource(synth, argv[6], std::atof(argv[4]), channels);
        std::FILE* out = std::fopen(argv[7], "wb");
        if (!out)
            return 1;
        std::vector<float> buffer(4096 * size_t(channels));
        for (int n; (n = source->GetSamples(buffer.data(), 4096)) > 0;)
            std::fwrite(buffer.data(), sizeof(float), size_t(n) * size_t(channels), out);
        return std::fclose(out) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
