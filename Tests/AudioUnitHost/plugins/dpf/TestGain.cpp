// A gain with one "Gain" parameter (0 to 2, default 1 unless TEST_GAIN_DEFAULT
// says otherwise) and one text state, that can delay its output by a fixed
// number of frames and report that latency.

#include "DistrhoPlugin.hpp"

#include <vector>

#ifndef TEST_GAIN_DEFAULT
#define TEST_GAIN_DEFAULT 1.0f
#endif

START_NAMESPACE_DISTRHO

class TestGain : public Plugin {
public:
    TestGain() : Plugin(1, 0, 1)
    {
        // Each line holds one slot more than the latency. With a latency of 2 that is three slots,
        // and with no latency it is a single slot that is written and read in the same frame.
        for (auto& line : delayLines_)
            line.assign(TEST_GAIN_LATENCY + 1, 0.0f);
#if TEST_GAIN_LATENCY > 0
        setLatency(TEST_GAIN_LATENCY);
#endif
    }

protected:
    const char* getLabel() const override { return TEST_GAIN_NAME; }
    const char* getMaker() const override { return "Peltrane Tests"; }
    const char* getLicense() const override { return "ISC"; }
    uint32_t getVersion() const override { return d_version(1, 0, 0); }
    int64_t getUniqueId() const override { return d_cconst('P', 'n', 'T', '0' + TEST_GAIN_UNIQUE_ID); }

    void initParameter(uint32_t, Parameter& parameter) override
    {
        parameter.hints = kParameterIsAutomatable;
        parameter.name = "Gain";
        parameter.symbol = "gain";
        parameter.ranges.min = 0.0f;
        parameter.ranges.max = 2.0f;
        parameter.ranges.def = TEST_GAIN_DEFAULT;
    }

    void initState(uint32_t, State& state) override
    {
        state.key = "note";
        state.defaultValue = "";
        state.label = "Note";
    }

    float getParameterValue(uint32_t) const override { return gain_; }
    void setParameterValue(uint32_t, float value) override { gain_ = value; }
    String getState(const char*) const override { return note_; }
    void setState(const char*, const char* value) override { note_ = value; }

    void activate() override
    {
        // Zeroing the lines keeps sound from before a deactivation from leaking into the first
        // frames of the next run.
        for (auto& line : delayLines_)
            std::fill(line.begin(), line.end(), 0.0f);
        position_ = 0;
    }

    void run(const float** inputs, float** outputs, uint32_t frames) override
    {
        const size_t length = delayLines_[0].size();
        for (uint32_t i = 0; i < frames; ++i) {
            for (int c = 0; c < TEST_GAIN_CHANNELS; ++c) {
                // The write comes before the read. The slot after the one just written is the
                // oldest. With a latency of 2, frame 0 writes slot 0 and frame 2 writes slot 2,
                // then reads slot (2 + 1) % 3 = 0, which is frame 0's sample. With one slot both
                // indexes are 0, so the order is what passes the current sample through.
                std::vector<float>& line = delayLines_[c];
                line[position_] = inputs[c][i];
                outputs[c][i] = gain_ * line[(position_ + 1) % length];
            }
            // All channels share one position, so it moves only after each of them has handled the
            // frame.
            position_ = (position_ + 1) % length;
        }
    }

private:
    float gain_ = TEST_GAIN_DEFAULT;
    String note_;
    std::vector<float> delayLines_[TEST_GAIN_CHANNELS];
    size_t position_ = 0;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TestGain)
};

Plugin* createPlugin()
{
    return new TestGain();
}

END_NAMESPACE_DISTRHO
