/*
 * Checks how VST3 modules are found on disk and how their libraries are loaded, shared and
 * unloaded. The search tests build folder trees in a scratch folder and compare the modules
 * reported. The loading tests use the tiny test plug-in, asking the dynamic loader whether its
 * library is resident and reading a counter inside it. Module lifetime is shared state of the
 * process, so a leftover reference to the tiny library would upset the sharing test.
 */
#include "AudioUnitHost/VST3ModuleSearch.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

#include "AudioUnitHost/VST3Plugin.h"
#include "AudioUnitHost/support/TestPlugins.h"
#include "Platform/VST3/Module.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

using namespace PNTest;

namespace {

void MakeFolder(const std::string& path)
{
    // An existing folder is accepted. A failed assertion returns from this helper alone, and the
    // calling test goes on with the failure recorded.
    ASSERT_TRUE(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) << path;
}

bool TinyLoaded()
{
    // RTLD_NOLOAD yields a handle only when the library is already in the process, and does not
    // load it. A handle found this way adds a reference, which the dlclose gives back; otherwise
    // asking would keep the library loaded.
    void* handle = dlopen(TinyLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

TEST(VST3ModuleSearch, FindsModulesBelowTheVST3PathInSortedOrder)
{
    ScratchFolder scratch;
    const std::string a = scratch / "a", b = scratch / "b";
    // Parents come before their children in the list because mkdir makes one level at a time.
    for (const std::string& folder : {a, b, a + "/Sub", a + "/Sub/Deeper", a + "/Bundle.vst3",
                                      a + "/Bundle.vst3/Contents", b + "/zeta.VST3"})
        MakeFolder(folder);
    // A module inside a bundle folder must not be reported: the bundle counts as one module and
    // the walk does not go into it. The text file below is there to be ignored too.
    WriteFile(a + "/Bundle.vst3/Contents/Inner.vst3", "");
    WriteFile(a + "/Sub/Deeper/Plain.vst3", "");
    WriteFile(a + "/Sub/notes.txt", "");
    WriteFile(b + "/Alpha.vst3", "");
    // b listed twice (once with a trailing slash) is walked once.
    const std::string path = b + ":" + a + "::" + b + "/";
    setenv("VST3_PATH", path.c_str(), 1);
    std::vector<PN::ComponentDesc> found;
    // The search may also cover folders of the machine the test runs on, so results outside the
    // scratch folder are dropped.
    for (const PN::ComponentDesc& c : PN::GetVST3SearchFolders())
        if (c.path.rfind(scratch.Path(), 0) == 0)
            found.push_back(c);
    unsetenv("VST3_PATH");

    // Sorted by path, with a before b although the variable names b first. The upper-case
    // extension is accepted, and Alpha comes before zeta.
    const std::vector<std::string> expected = {a + "/Bundle.vst3", a + "/Sub/Deeper/Plain.vst3", b + "/Alpha.vst3",
                                               b + "/zeta.VST3"};
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(found[i].path, expected[i]) << i;
    const PN::ComponentDesc& plain = found[1];
    EXPECT_EQ(plain.kind, 1);
    EXPECT_EQ(plain.memberId, "Plain.vst3");
    EXPECT_EQ(plain.manufacturer, "VST3");
    EXPECT_EQ(plain.name, "Plain");
    EXPECT_EQ(plain.componentName, "VST3: Plain");
    EXPECT_EQ(plain.typeCode + plain.subtypeCode + plain.manufacturerCode, 0);
}

// Links to folders are followed, each real folder once: links back to the
// folder itself (one made the walk give a module 41 times, two never ended
// it) and a link to a folder searched anyway add nothing.
TEST(VST3ModuleSearch, LinkedFoldersAreWalkedOnceEach)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links; // link in "a" -> target below the scratch folder
    };
    const Case cases[] = {
        {"one link back to its own folder", {{"again", "a"}}},
        {"two links back to its own folder", {{"again", "a"}, {"more", "a"}}},
        {"links to its parent and to a searched sibling", {{"up", ""}, {"to-b", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const std::string a = scratch / "a", b = scratch / "b";
        for (const std::string& folder : {a, b, a + "/Sub", a + "/Bundle.vst3"})
            MakeFolder(folder);
        WriteFile(a + "/Sub/Plain.vst3", "");
        WriteFile(b + "/Alpha.vst3", "");
        // The target is joined to the scratch path, so an empty one makes the link point to the
        // scratch folder itself, the parent of both searched folders.
        for (const auto& [link, target] : c.links)
            ASSERT_EQ(0, symlink((scratch.Path() + "/" + target).c_str(), (a + "/" + link).c_str()));
        const std::vector<PN::ComponentDesc> found = PN::FindVST3Components({a, b});
        std::vector<std::string> names;
        for (const PN::ComponentDesc& component : found)
            names.push_back(component.memberId);
        // Order is left to the other test. Sorting does not remove duplicates, so a folder walked
        // twice would still make the list longer than the three names expected.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Alpha.vst3", "Bundle.vst3", "Plain.vst3"}));
    }
}

TEST(VST3ModuleSearch, MissingFoldersYieldNothing)
{
    std::set<std::string> visited;
    std::vector<std::string> modules;
    PN::CollectVST3Modules("/nonexistent/vst3", visited, modules);
    EXPECT_TRUE(modules.empty());
}

TEST(VST3Module, InstancesShareOneModuleAndANewLoadFollowsTheirRelease)
{
    PNTest::TestMainLoopScope loop;
    // Starts from an unloaded library; otherwise the entry count and the unload check below would
    // mean nothing.
    ASSERT_FALSE(TinyLoaded());
    auto first = std::make_unique<PN::VST3Plugin>(TinyBundle(), kTinyRecorder);
    auto second = std::make_unique<PN::VST3Plugin>(TinyBundle(), kTinySidechain);
    auto entries = reinterpret_cast<int (*)()>(TinyHook("PNTinyEntries"));
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries(), 1) << "one load for both instances";
    // Both temporary pointers live until the end of the comparison, then go, so from here on the
    // two plug-in instances are what holds the module.
    EXPECT_EQ(PN::LoadVST3Module(TinyBundle()).get(), PN::LoadVST3Module(TinyBundle()).get());
    first.reset();
    EXPECT_TRUE(TinyLoaded());
    // The hook fetched above points into the library, so it must not be called once this instance
    // is gone.
    second.reset();
    EXPECT_FALSE(TinyLoaded()) << "released with the last instance";
    auto third = std::make_unique<PN::VST3Plugin>(TinyBundle(), kTinyRecorder);
    EXPECT_TRUE(TinyLoaded());
}

TEST(VST3Module, PlainFileIsItsOwnLibraryAndErrorsCarryTheLoaderText)
{
    ScratchFolder scratch;
    const std::string plain = scratch / "Copy.vst3";
    // A copy of the bundle's inner library under a .vst3 name, with no bundle folders around it,
    // has to load as a module by itself.
    WriteFile(plain, ReadFile(TinyLibrary()));
    const auto module = PN::LoadVST3Module(plain);
    EXPECT_EQ(module->getFactory().classInfos().size(), 8u);
    EXPECT_EQ(module->getFactory().classInfos()[2].subCategories(), "Instrument");

    const std::string broken = scratch / "Broken.vst3";
    WriteFile(broken, "not a library");
    try {
        PN::LoadVST3Module(broken);
        ADD_FAILURE() << "loaded a broken module";
    } catch (const std::runtime_error& e) {
        const std::string prefix = "Couldn't load VST module for " + broken + " : ";
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        // The first and last positions of the path differ only if it occurs twice: once in the
        // prefix, and once more in the loader's own text after it.
        EXPECT_NE(std::string(e.what()).find(broken), std::string(e.what()).rfind(broken)) << "dlerror names the file";
    }
}
