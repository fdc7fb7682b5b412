// The read-ahead marker: transparent for every reader but the player, a new
// read-ahead for each playback (also through the nodes above it), and saved
// and restored as the same pass-through.

#include "EffectStack/EffectRegistry.h"
#include "Effects/AmplifyEffect.h"
#include "Effects/FeederSoundEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/support/EffectsTesting.h"
#include "SoundFile/FeederThread.h"
#include "Utils/Serial.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;

namespace {

struct Graph {
    boost::shared_ptr<SamplesNode> source =
        boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>{Counting(3000, 1), Counting(3000, 9000)});
    boost::shared_ptr<FeederSoundEffect> feeder = boost::make_shared<FeederSoundEffect>(source);
    SoundEffectPtr top = boost::make_shared<AmplifyEffect>(feeder, 0.5);
};

TEST(FeederSoundEffect, OtherReadersGetTheDependencyItself)
{
    Graph g;
    ASSERT_TRUE(ProcessToEnd(g.top));
    const auto plain = Render(boost::make_shared<AmplifyEffect>(g.source, 0.5));
    EXPECT_EQ(Render(g.top), plain);
    EXPECT_EQ(g.feeder->MakeSoundData(false), g.source->MakeSoundData(false));
    EXPECT_FALSE(g.feeder->FeederThreadSlot());
    EXPECT_EQ(MCCacheFrameCounts(g.feeder->GetPreviewCache()), (std::vector<PN::SampleTime>{3000, 3000}));
    EXPECT_EQ(FindFeeder(g.top), g.feeder);
    EXPECT_FALSE(FindFeeder(g.source));

    // A playback in between changes nothing for them.
    g.top->MakePlayerSoundData();
    EXPECT_TRUE(g.feeder->FeederThreadSlot());
    EXPECT_EQ(Render(g.top), plain);
    EXPECT_FALSE(dynamic_cast<FeederThread*>(g.feeder->MakeSoundData(false).get()));
}

TEST(FeederSoundEffect, EachPlaybackGetsItsOwnReadAhead)
{
    Graph g;
    ASSERT_TRUE(ProcessToEnd(g.top));
    // As playback starts: the feeder first, then the played node in the same pass.
    std::vector<std::shared_ptr<FeederThread>> seen;
    std::vector<SoundDataPtr> played;
    for (int playback = 0; playback < 2; ++playback) {
        AlreadyBuilt built;
        const SoundDataPtr ahead = g.feeder->BuildPlayerSoundData(built);
        played.push_back(g.top->BuildPlayerSoundData(built));
        seen.push_back(g.feeder->FeederThreadSlot());
        EXPECT_EQ(ahead, seen.back()) << playback;
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(played[0], played[1]); // the node above holds the new read-ahead, not the kept old one
    EXPECT_EQ(g.feeder->FeederThreadSlot(), seen[1]);
    EXPECT_EQ(seen[1]->FrameCounts(), (std::vector<PN::SampleTime>{3000, 3000}));
}

TEST(FeederSoundEffect, SavedAsFeederAndRestoredAsThePassThrough)
{
    RegisterBuiltInEffects();
    Graph g;
    Serial::Value saved;
    g.feeder->Serialize(saved);
    EXPECT_EQ(saved.GetObject().at("id").GetString(), "feeder");
    const SoundEffectPtr restored = DeserializeEffect(saved, {g.source});
    ASSERT_TRUE(boost::dynamic_pointer_cast<FeederSoundEffect>(restored));
    EXPECT_EQ(Render(restored), g.source->Channels());

    // A saved read-ahead that does not fit its dependency gives no node, never other audio.
    auto mono = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>{Counting(10, 0)});
    EXPECT_FALSE(DeserializeEffect(saved, {mono}));
    EXPECT_FALSE(DeserializeEffect(saved, {}));
}

} // namespace
