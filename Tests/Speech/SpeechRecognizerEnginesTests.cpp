// Finding the engine of a model and what the lookups answer through it.

#include "Speech/SpeechRecognizerEngines.h"
#include "Speech/support/FakeSpeechEngine.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;

namespace {

class EngineLookupTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterFakeSpeechEngines(); }
};

} // namespace

TEST_F(EngineLookupTest, ModelsFindTheirEngineAndItsAnswers)
{
    struct Case {
        const char* model;
        const char* engine; // display name, "" for none
        const char* language; // filled into an empty request
        bool realTime;
        bool requiresAuth;
        bool makesRecognizer;
    } cases[] = {
        {"fake-offline", "Fake", "en", false, false, true},  // its row says offline only
        {"fake-live", "Fake", "en", true, false, true},
        {"fake-unlisted", "Fake", "en", true, false, true},  // handled, installed, no row
        {"fake-missing", "Fake", "en", false, false, true},  // listed but not installed
        {"gone-live", "Gone", "en", false, true, false},     // its engine is unavailable
        {"fake", "", "", false, false, false},               // the engine's id without the dash
        {"fakes-live", "", "", false, false, false},         // the id continued by a letter
        {"Fake-live", "", "", false, false, false},          // ids compare case-sensitively
        {"nobody-live", "", "", false, false, false},
        {"", "", "", false, false, false},
    };
    auto data = std::make_shared<NullSoundData>(16000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SpeechRecognizerEngine* engine = FindEngineForModel(c.model);
        EXPECT_EQ(engine ? engine->DisplayName() : "", c.engine);
        const SpeechRecognitionParams params(c.model, false, "");
        EXPECT_EQ(params.language, c.language);
        EXPECT_EQ(CanRecognizeInRealTime(params), c.realTime);
        EXPECT_EQ(ModelRequiresAuth(params), c.requiresAuth);
        EXPECT_EQ(bool(MakeSpeechRecognizer(data, params, 0)), c.makesRecognizer);
        EXPECT_EQ(bool(MakeRealtimeSpeechRecognizer(1, 16000, params)), c.makesRecognizer);
    }
}

TEST_F(EngineLookupTest, AGivenLanguageIsKept)
{
    EXPECT_EQ(SpeechRecognitionParams("fake-live", true, "de").language, "de");
    EXPECT_EQ(SpeechRecognitionParams("nobody-live", true, "de").language, "de");
}

TEST_F(EngineLookupTest, UnavailableEnginesStayListedForTheScripts)
{
    ASSERT_NE(FindListedEngine("Gone"), nullptr);
    EXPECT_FALSE(FindListedEngine("Gone")->IsAvailable());
    EXPECT_EQ(FindListedEngine("Gone")->UnavailableReason(), "Gone for good.");
    EXPECT_EQ(FindListedEngine("fake"), nullptr); // by display name, not id
}
