/*
 * Checks the rules that turn a plugin's path, member id and codes into a kind, a number, a pool
 * key or an instance. The parsing rules run over tables of cases, while the key and factory rules
 * compare recipes built field by field.
 */
#include "PluginInterface/PluginRecipe.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include "PluginInterface/PluginInstancePool.h"

TEST(PluginRecipe, PathsEndingIn3AreVST3)
{
    struct Case {
        const char* path;
        bool vst3;
    };
    // Only the last character counts: the 3 in "Gain3.dll" does not make it a VST3, and an empty
    // path has no last character to look at.
    const Case cases[] = {{"/p/Gain.vst3", true}, {"/p/Gain.so", false}, {"/p/Gain3.dll", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(PN::IsVST3Path(c.path), c.vst3) << c.path;
}

TEST(PluginRecipe, MemberIdSuffixes)
{
    struct Case {
        const char* memberId;
        const char* suffix;
        int id;
        bool throws;
    };
    // The suffix starts after the last semicolon, so "Shell.dll;1234;5678" gives 5678. Without a
    // semicolon the id is 0, but a suffix that is there must be a whole number that fits an int.
    const Case cases[] = {
        {"Shell.dll;1234;5678", "5678", 5678, false}, {"Plain.dll", "", 0, false},
        {"Shell.dll;-12", "-12", -12, false},         {"Shell.dll;+7", "+7", 7, false},
        {"Shell.dll;12a", "12a", 0, true},            {"Shell.dll;99999999999", "99999999999", 0, true},
        {"Shell.dll; 12", " 12", 0, true},
    };
    for (const Case& c : cases) {
        PN::ComponentDesc component;
        component.memberId = c.memberId;
        EXPECT_EQ(PN::ComponentIdSuffix(component), c.suffix) << c.memberId;
        if (c.throws) {
            EXPECT_THROW(PN::ComponentShellMemberId(component), boost::bad_lexical_cast) << c.memberId;
        } else {
            EXPECT_EQ(PN::ComponentShellMemberId(component), c.id) << c.memberId;
        }
    }
}

TEST(PluginRecipe, KeysLeaveThePresetOut)
{
    PN::PluginRecipe shell;
    shell.isVST = true;
    shell.path = "C:\\Plugins\\Shell.dll";
    shell.memberId = "77";
    EXPECT_EQ(PN::MakePluginRecipeKey(shell), "vst:C:\\Plugins\\Shell.dll:77");
    PN::PluginRecipe withPreset = shell;
    withPreset.preset = "AAAA";
    EXPECT_EQ(PN::MakePluginRecipeKey(withPreset), PN::MakePluginRecipeKey(shell));
    PN::PluginRecipe other;
    other.typeCode = -1;
    other.subtypeCode = 2;
    other.manufacturerCode = 3;
    other.outOfProcess = true;
    // The final 1 is the outOfProcess flag, which keeps instances of the two kinds under separate
    // keys.
    EXPECT_EQ(PN::MakePluginRecipeKey(other), "au:-1:2:3:1");
}

TEST(PluginRecipe, FactoryRules)
{
    PN::PluginRecipe notVST;
    // A recipe that is not a VST gives null, whereas a VST recipe with an unreadable member id
    // throws.
    EXPECT_EQ(PN::CreatePluginInstance(notVST), nullptr);
    PN::PluginRecipe emptyMember;
    emptyMember.isVST = true;
    emptyMember.path = "/p/Plain.so";
    EXPECT_THROW(PN::CreatePluginInstance(emptyMember), boost::bad_lexical_cast) << "not member 0";
}
