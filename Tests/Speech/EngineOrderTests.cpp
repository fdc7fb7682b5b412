// The engine list keeps the engines' fixed order, whatever order they register in.
// A program of its own: it fills the process-wide list with stand-in engines.

#include "Speech/SpeechRecognizerEngines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PN;

namespace {

class StandIn : public SpeechRecognizerEngine {
public:
    explicit StandIn(std::string id) : id_(std::move(id)) {}
    std::string DisplayName() const override { return "Stand-in " + id_; }
    std::string Id() const override { return id_; }
    std::vector<SpeechModelInfo> Models() const override { return {}; }
    bool HasDownloadableModels() const override { return false; }
    bool IsModelInstalled(const std::string&) const override { return false; }
    std::string ModelsFolder() const override { return ""; }
    void InstallModel(const std::string&, InstallProgress, InstallDone) override {}
    bool DeleteModel(const std::string&) override { return false; }
    bool IsAvailable() const override { return false; }
    bool ModelSupportsVad(const std::string&) const override { return false; }
    bool ModelLanguageConfigurable(const std::string&) const override { return false; }
    Languages ModelLanguages(const std::string&) const override { return {}; }
    std::string ModelDefaultLanguage(const std::string&) const override { return ""; }
    SpeechRecognizerPtr CreateRecognizer(SoundDataPtr, const std::string&, const SpeechRecognitionParams&,
                                         PN::SampleTime) override
    {
        return {};
    }

private:
    std::string id_;
};

std::vector<std::string> ListedIds()
{
    std::vector<std::string> ids;
    for (SpeechRecognizerEngine* engine : SpeechRecognizerEngines())
        ids.push_back(engine->Id());
    return ids;
}

} // namespace

TEST(EngineOrder, EnginesTakeTheirFixedPlacesAsTheyJoin)
{
    RegisterSpeechRecognizerEngines();
    RegisterSpeechRecognizerEngines(); // a second call adds nothing
    const std::vector<std::string> before = ListedIds();

    // Static because the list holds plain pointers to the engines, which must stay valid after
    // this test's body has returned.
    static StandIn parakeet("parakeet"), extraA("extra-a"), nemotron("nemotron"), whisper("whisper"),
        extraB("extra-b"), zipformer("zipformer");
    // An id with a known rank goes behind the engines of the same rank: nemotron joins at index 3,
    // after the program's own at index 2 and before parakeet. An unknown id goes to the end, so
    // extra-a comes before extra-b because it joined first.
    struct Step {
        StandIn* engine;
        std::vector<std::string> expected; // the list after it joins
    } steps[] = {
        {&parakeet, {"whisper", "zipformer", "nemotron", "parakeet", "parakeet"}},
        {&extraA, {"whisper", "zipformer", "nemotron", "parakeet", "parakeet", "extra-a"}},
        {&nemotron, {"whisper", "zipformer", "nemotron", "nemotron", "parakeet", "parakeet", "extra-a"}},
        // After the engine of its rank that came first.
        {&whisper, {"whisper", "whisper", "zipformer", "nemotron", "nemotron", "parakeet", "parakeet", "extra-a"}},
        {&extraB,
         {"whisper", "whisper", "zipformer", "nemotron", "nemotron", "parakeet", "parakeet", "extra-a", "extra-b"}},
        {&zipformer,
         {"whisper", "whisper", "zipformer", "zipformer", "nemotron", "nemotron", "parakeet", "parakeet", "extra-a",
          "extra-b"}},
        {&whisper, // once only
         {"whisper", "whisper", "zipformer", "zipformer", "nemotron", "nemotron", "parakeet", "parakeet", "extra-a",
          "extra-b"}},
    };
    // The program's own engines join first.
    ASSERT_EQ(before, (std::vector<std::string>{"whisper", "zipformer", "nemotron", "parakeet"}));
    EXPECT_EQ(SpeechRecognizerEngines().front()->DisplayName(), "Whisper");
    for (const Step& step : steps) {
        RegisterSpeechRecognizerEngine(step.engine);
        EXPECT_EQ(ListedIds(), step.expected) << "after " << step.engine->Id();
    }
    // Unavailable engines are still offered to the scripts.
    EXPECT_EQ(FindListedEngine("Stand-in whisper"), &whisper);
}
