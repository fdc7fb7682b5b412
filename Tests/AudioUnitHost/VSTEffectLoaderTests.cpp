#include "AudioUnitHost/VSTEffectLoader.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "AudioUnitHost/VST3HostObjects.h"
#include "AudioUnitHost/VSTPlugin.h"
#include "AudioUnitHost/support/TestPlugins.h"
#include "Platform/VST2/VST2ABI.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"

using namespace PNTest;

namespace {

// The buffer starts zeroed, so a plug-in that writes no name gives an empty string.
std::string EffectName(AEffect* effect)
{
    char name[256] = {};
    effect->dispatcher(effect, effGetEffectName, 0, 0, name, 0);
    return name;
}

// A VST2 plug-in frees its effect on effClose, so the pointer must not be used afterwards.
void Close(AEffect* effect)
{
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0);
}

} // namespace

TEST(VST2Loading, EntryPointsAndFailures)
{
    struct Case {
        std::string name;
        std::string path;
        // A "*" means that loading must succeed but the name is left unchecked.
        std::string effectName; // empty: loading fails
        std::string logLine;
    };
    const std::string lsp = "/usr/lib/vst/lsp-plugins/";
    const Case cases[] = {
        {"only main", InstalledVST2("/usr/lib/vst/3BandEQ-vst.so"), "3 Band EQ", ""},
        {"only VSTPluginMain", InstalledVST2(lsp + "comp-delay-mono.so"), "*", ""},
        {"no entry point", InstalledVST2(lsp + "lsp-plugins-vst2-1.2.5.so"), "",
         "Main entry not found in VST lib: " + lsp + "lsp-plugins-vst2-1.2.5.so"},
        {"both entries: VSTPluginMain wins", StandInVST2("BothEntries"), "from VSTPluginMain", ""},
        {"missing file", "/nonexistent/Missing.so", "", "VST lib was not loaded: /nonexistent/Missing.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty path stands for a package that is not installed. That counts as a failure, but
        // the other cases still run.
        if (c.path.empty()) {
            ADD_FAILURE() << "the Debian VST2 packages (dpf-plugins-vst, lsp-plugins-vst) are not installed";
            continue;
        }
        LogCapture log;
        if (c.effectName.empty()) {
            try {
                PN::LoadVSTEffect(c.path, 0);
                ADD_FAILURE() << "loaded";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Failed loading the VST effect.");
            }
            // The exception's text is the same for both kinds of failure, so the log line is what
            // tells a missing file from a missing entry point.
            EXPECT_TRUE(log.Has(PN::LogLevel::Error, c.logLine)) << c.logLine;
            continue;
        }
        AEffect* effect = PN::LoadVSTEffect(c.path, 0);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->magic, kEffectMagic);
        if (c.effectName != "*") {
            EXPECT_EQ(EffectName(effect), c.effectName);
        }
        Close(effect);
    }
}

TEST(VST2Loading, HostCallbackAnswers)
{
    AEffect* effect = PN::LoadVSTEffect(StandInVST2("Gain"), 0);
    // The hook makes the plug-in itself call the host callback with the arguments given here, so
    // the answers take the route a real plug-in's questions do.
    auto ask = reinterpret_cast<VstIntPtr (*)(AEffect*, VstInt32, VstInt32, VstIntPtr, void*)>(
        StandInHook("Gain", "PNStandInAskHost"));
    ASSERT_NE(ask, nullptr);
    PN::SetVSTHostVendorName(std::string(100, 'v')); // longer than the plug-in's buffer
    struct Case {
        const char* name;
        VstInt32 opcode;
        const char* text; // given in ptr
        VstIntPtr expected;
    };
    // The canDo text has to match in full and in case: one more character or a capital S turns the
    // 1 into a 0.
    const Case cases[] = {
        {"version", audioMasterVersion, nullptr, 2400},
        {"vendor version", audioMasterGetVendorVersion, nullptr, 1},
        {"canDo shellCategory", audioMasterCanDo, "shellCategory", 1},
        {"canDo with a further character", audioMasterCanDo, "shellCategoryX", 0},
        {"canDo in another case", audioMasterCanDo, "ShellCategory", 0},
        {"canDo something else", audioMasterCanDo, "sendVstEvents", 0},
        {"time is never given", audioMasterGetTime, nullptr, 0},
        {"unknown opcode", 38, nullptr, 0},
        {"automate", audioMasterAutomate, nullptr, 0},
    };
    for (const Case& c : cases) {
        // A fresh buffer per case. Where a case has no text, the callback gets a pointer to an
        // empty string, not a null pointer.
        char text[64] = {};
        if (c.text)
            std::strcpy(text, c.text);
        EXPECT_EQ(ask(effect, c.opcode, 0, 0, text), c.expected) << c.name;
    }
    char vendor[64];
    // Filled with a visible character, so that a missing terminator would show: of the 100
    // characters, 63 and the closing zero fit into 64 bytes.
    std::memset(vendor, 'x', sizeof vendor);
    EXPECT_EQ(ask(effect, audioMasterGetVendorString, 0, 0, vendor), 1);
    EXPECT_EQ(std::string(vendor), std::string(63, 'v')) << "cut to the interface's 64 bytes";
    char product[64] = {};
    // The product name is written although the answer is 0, unlike the vendor's, which comes with
    // 1.
    EXPECT_EQ(ask(effect, audioMasterGetProductString, 0, 0, product), 0);
    EXPECT_EQ(std::string(product), PN::VST3HostName());
    PN::SetVSTHostVendorName("Peltrane");
    Close(effect);
}

// A shell asks the host during loading which member to build, so the wanted id has to reach the
// callback of the right load. With one id shared between threads, a load could build the other's
// member. Such a mix-up depends on timing, hence the five rounds.
TEST(VST2Loading, ShellsBuiltAtOnceOnTwoThreadsGetTheirOwnIds)
{
    for (int round = 0; round < 5; ++round) {
        AEffect* first = nullptr;
        AEffect* second = nullptr;
        std::thread a([&] { first = PN::LoadVSTEffect(StandInVST2("Shell"), 1001); });
        std::thread b([&] { second = PN::LoadVSTEffect(StandInVST2("Shell"), 77); });
        a.join();
        b.join();
        EXPECT_EQ(first->uniqueID, 1001);
        EXPECT_EQ(second->uniqueID, 77);
        EXPECT_EQ(EffectName(second), "Stand-in Gamma");
        Close(first);
        Close(second);
    }
}

TEST(VST2Loading, ShellMembersAndPlainPlugins)
{
    struct Case {
        std::string kind;
        std::string vendor;
        std::vector<std::pair<int, std::string>> members;
    };
    // The id of -7 checks that ids keep their sign on the way through; a plain plug-in is listed
    // as one member with id 0.
    const Case cases[] = {
        {"Shell", "Peltrane Tests", {{1001, "Stand-in Alpha"}, {-7, "Stand-in Beta"}, {77, "Stand-in Gamma"}}},
        {"Gain", "Peltrane Tests", {{0, "Stand-in"}}},
        {"MonoToStereo", "", {{0, "StandInMonoToStereo"}}}, // no name, no vendor: the file name
    };
    for (const Case& c : cases) {
        // Both outputs start with old content, which must be replaced and not added to, also where
        // the vendor comes out empty.
        std::string vendor = "stale";
        std::vector<PN::VSTShellMember> members{{5, "stale"}};
        EXPECT_TRUE(PN::FindVSTShellMembers(StandInVST2(c.kind), &vendor, &members));
        EXPECT_EQ(vendor, c.vendor) << c.kind;
        std::vector<std::pair<int, std::string>> got;
        for (const auto& m : members)
            got.emplace_back(m.id, m.name);
        EXPECT_EQ(got, c.members) << c.kind;
    }
    std::string vendor;
    std::vector<PN::VSTShellMember> members;
    EXPECT_THROW(PN::FindVSTShellMembers("/nonexistent.so", &vendor, &members), std::runtime_error);
}

TEST(VST2Loading, SizeWindowFromAPluginThreadForAnInstanceGoneMeanwhileDoesNothing)
{
    TestMainLoopScope loop;
    auto plugin = std::make_unique<PN::VSTPlugin>(StandInVST2("Gain"), 0);
    AEffect* effect = plugin->Effect();
    // Starts at a value the callback is not expected to give, so the 0 below must be its answer.
    VstIntPtr answer = -1;
    std::thread([&] { answer = PN::VSTHostCallback(effect, audioMasterSizeWindow, 1, 1, nullptr, 0); }).join();
    EXPECT_EQ(answer, 0);
    // The request was made on the other thread but has not run yet, as the loop has not been
    // turned. Destroying the instance now leaves it with the address of an effect that is gone, so
    // it has to look the instance up before using it.
    plugin.reset();
    loop->Idle(); // the request finds no instance
}
