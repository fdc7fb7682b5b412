// The plug-in component procedures of corvel-primitive: component
// descriptions, the process's component list (walked once, optionally ahead
// of time on a worker thread), member components, the members of a VST2
// shell, and probing a plug-in file in a child process.

#include "AudioUnitHost/AudioUnitClasses.h"

#include "AudioUnitHost/VSTEffectInfoSCM.h"
#include "AudioUnitHost/VSTEffectLoader.h"
#include "AudioUnitHost/VSTPluginScanner.h"
#include "AudioUnitHost/VSTPluginSearch.h"
#include "SchemeFunctions/Prefetcher.h"
#include "SchemeFunctions/WrapError.h"
#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"

#include <libguile.h>

#include <atomic>
#include <optional>
#include <typeinfo>

namespace PN {

// The record is looked up on the first call and kept in a function-local static, so later calls
// return the same pointer without another lookup.
SchemeTypeRecord* AudioUnitComponentTypeRecord()
{
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_audio_unit_component");
    return record;
}

namespace {

// Atomic because the fetch may run on the prefetcher's worker thread while another thread reads
// the count.
std::atomic<int> fetchCount{0};

Prefetcher<std::vector<ComponentDesc>>& ComponentList()
{
    // Never destroyed: a worker still walking at exit must not find its
    // prefetcher gone.
    static auto* list = new Prefetcher<std::vector<ComponentDesc>>(&FetchComponentList);
    return *list;
}

} // namespace

// Handed to the prefetcher as its fetch function, so it may run off the main thread. A standard
// exception from the walk is logged and gives an empty list; callers cannot tell that from a
// machine with no plug-ins except by the log. The count goes up before the walk, so failed fetches
// are counted too.
std::vector<ComponentDesc> FetchComponentList()
{
    ++fetchCount;
    std::vector<ComponentDesc> components;
    try {
        components = ListEffectComponents();
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Couldn't get component list: (" << typeid(e).name() << ") " << e.what();
    }
    return components;
}

int ComponentListFetchCount()
{
    return fetchCount.load();
}

namespace {

bool audio_unit_component_is_vst(Self<audio_unit_component> self)
{
    return self->is_vst();
}

bool audio_unit_component_is_vst3(Self<audio_unit_component> self)
{
    return self->is_vst3();
}

std::string audio_unit_component_vst_path(Self<audio_unit_component> self)
{
    return self->Desc().path;
}

std::string audio_unit_component_au_manu(Self<audio_unit_component> self)
{
    return self->Desc().manufacturer;
}

std::string audio_unit_component_au_name(Self<audio_unit_component> self)
{
    return self->Desc().name;
}

std::string audio_unit_component_comp_name(Self<audio_unit_component> self)
{
    return self->Desc().componentName;
}

// "0" is the id of a plug-in that is no shell: the file itself, so identifier
// and display name stay as the list gave them.
audio_unit_component audio_unit_component_get_member_component(Self<audio_unit_component> self,
                                                               const std::string& memberId,
                                                               const std::string& manufacturer,
                                                               const std::string& name)
{
    // Works on a copy, so the shell's own component stays as it was. With member id "1234", a
    // componentName of "Shell" becomes "Shell;1234" and the same suffix goes on memberId; the path
    // is shared by all members of one file.
    ComponentDesc member = self->Desc();
    member.manufacturer = manufacturer;
    member.name = name;
    if (memberId != "0") {
        member.memberId += ";" + memberId;
        member.componentName += ";" + memberId;
    }
    return audio_unit_component(std::move(member));
}

audio_unit audio_unit_component_make_audio_unit(Self<audio_unit_component> self)
{
    // The audio_unit constructor throws for a component that is not a VST and for a failed load;
    // WrapError is the one place where both pass on their way to the script.
    return WrapError("pn-error", "make-audio-unit", [&] { return audio_unit(self->Desc()); });
}

void prefetch_effect_components()
{
    ComponentList().Start();
}

int count_effect_components()
{
    // The list is only read inside the callback given to With; the size is taken there and no
    // reference to the list leaves it.
    return ComponentList().With([](const std::vector<ComponentDesc>& list) { return int(list.size()); });
}

// An index outside the list is refused rather than read past its end.
audio_unit_component get_effect_component(int index)
{
    // The entry is copied out inside the callback, so the component handed to the script does not
    // depend on the list, which a refresh may replace. For a list of 3 entries, indexes 0 to 2
    // give a copy, while 3 and -1 give nullopt, and the error is raised after With has returned.
    std::optional<ComponentDesc> entry = ComponentList().With([index](const std::vector<ComponentDesc>& list) {
        return index >= 0 && std::size_t(index) < list.size() ? std::optional<ComponentDesc>(list[index])
                                                               : std::nullopt;
    });
    if (!entry)
        ThrowOutOfRange("get-effect-component", 1, index);
    return audio_unit_component(std::move(*entry));
}

void refresh_component_list()
{
    ComponentList().Refresh();
}

// Gives the pair (vendor . members), where members is a list of (id . name) pairs, or #f when no
// members are found or the plug-in fails to load. A script must therefore test for #f before it
// takes the pair apart.
SCM vst_shell_get_members(const audio_unit_component& comp)
{
    PN_ASSERT(comp.is_vst());
    std::string vendor;
    std::vector<VSTShellMember> members;
    try {
        if (!FindVSTShellMembers(comp.Desc().path, &vendor, &members))
            return SCM_BOOL_F;
    } catch (const std::exception& e) {
        // A plug-in that fails to load is logged and reported as #f, so one bad file does not stop
        // a script going through many.
        PN_LOG_ERROR << "Could not load the VST plug-in " << comp.Desc().path << ": " << e.what();
        return SCM_BOOL_F;
    }
    // cons puts each pair at the front, so the members are walked backwards: for A, B the list
    // grows as (B), then (A B), which keeps the plug-in's order.
    SCM list = SCM_EOL;
    for (auto m = members.rbegin(); m != members.rend(); ++m)
        list = scm_cons(scm_cons(ToSCM(m->id), ToSCM(m->name)), list);
    return scm_cons(ToSCM(vendor), list);
}

// One template for the VST2 and VST3 record types. The procedure receives the symbol ok and the
// records, the same two-argument shape that an architecture tag with an empty list has.
template <typename Info>
void CallMembersCallback(const ProtectedSCMPtr& procedure, const std::vector<Info>& records)
{
    CallGuile(GuileCallSite(procedure->Get(), "scan-vst-effects"), GuileSymbol("ok"), records);
}

// The tag of a plug-in with no code for this program's processor, or empty
// when it has such code or its file says neither way.
std::string CrossArchitectureTag(const std::string& path)
{
    bool hasX64 = false;
    bool hasArm64 = false;
    // Unknown architectures count as no objection, so such a file goes on to the real scan.
    if (!GetPluginArchitectures(path, &hasX64, &hasArm64))
        return {};
    // An arm64 program with a plug-in holding only x64 code gives "x86_64-only"; a file holding
    // both gives no tag in either program. Any build name other than "arm64" is treated as x64.
    const bool programIsArm64 = BuildArchitecture() == "arm64";
    if (programIsArm64 ? hasArm64 : hasX64)
        return {};
    if (hasX64)
        return "x86_64-only";
    if (hasArm64)
        return "arm64-only";
    // Reached when the file's architectures could be read but neither of the two is among them.
    return "incompatible";
}

// Starts a scan and returns the scanner's number, which cancel-scan-vst-effects takes as its
// process id. The results reach the procedure later through a callback, not through the return
// value.
int scan_vst_effects(const audio_unit_component& comp, SCM procedure)
{
    PN_ASSERT(comp.is_vst());
    // The callbacks can outlive this call, so the procedure must stay protected from Guile's
    // collector until the last of them is gone. The lambdas copy the shared pointer and so share
    // one protection.
    auto held = std::make_shared<ProtectedSCM>(procedure);
    const std::string& path = comp.Desc().path;
    if (std::string tag = CrossArchitectureTag(path); !tag.empty()) {
        MainThreadCaller().Call([held, tag] {
            CallGuile(GuileCallSite(held->Get(), "scan-vst-effects"), GuileSymbol(tag), SCM_EOL);
        });
        // No scan was started for this file, so there is no process id to give.
        return 0;
    }
    // The manufacturer field picks the scanner here, not the file name that is_vst3 looks at. The
    // two branches differ in their record type and end in the same callback template.
    if (comp.Desc().manufacturer == "VST3")
        return ScanVST3Effects(path, [held](const std::vector<VST3EffectInfo>& records) {
            CallMembersCallback(held, records);
        });
    return ScanVST2Effects(path, [held](const std::vector<VST2EffectInfo>& records) {
        CallMembersCallback(held, records);
    });
}

void cancel_scan_vst_effects(int processId)
{
    CancelScanVSTEffects(processId);
}

} // namespace

void RegisterAudioUnitComponentSchemeProcedures()
{
    // Makes repeated calls harmless: the table is handed over once per process. A new procedure
    // needs its own entry in the table before scripts can call it.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("audio-unit-component-is-vst", audio_unit_component_is_vst),
        PN_SCHEME_PROCEDURE("audio-unit-component-is-vst3", audio_unit_component_is_vst3),
        PN_SCHEME_PROCEDURE("audio-unit-component-vst-path", audio_unit_component_vst_path),
        PN_SCHEME_PROCEDURE("audio-unit-component-au-manu", audio_unit_component_au_manu),
        PN_SCHEME_PROCEDURE("audio-unit-component-au-name", audio_unit_component_au_name),
        PN_SCHEME_PROCEDURE("audio-unit-component-comp-name", audio_unit_component_comp_name),
        PN_SCHEME_PROCEDURE("audio-unit-component-get-member-component", audio_unit_component_get_member_component),
        PN_SCHEME_PROCEDURE("audio-unit-component-make-audio-unit", audio_unit_component_make_audio_unit),
        PN_SCHEME_CLASS_PROCEDURES("audio-unit-component", audio_unit_component),
        PN_SCHEME_PROCEDURE("prefetch-effect-components", prefetch_effect_components),
        PN_SCHEME_PROCEDURE("count-effect-components", count_effect_components),
        PN_SCHEME_PROCEDURE("get-effect-component", get_effect_component),
        PN_SCHEME_PROCEDURE("refresh-component-list", refresh_component_list),
        PN_SCHEME_PROCEDURE("vst-shell-get-members", vst_shell_get_members),
        PN_SCHEME_PROCEDURE("scan-vst-effects", scan_vst_effects),
        PN_SCHEME_PROCEDURE("cancel-scan-vst-effects", cancel_scan_vst_effects),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
