#pragma once
// Loading VST2 effects: the library and its entry point, the host callback the
// effects call back into and the members of a shell plug-in. Nothing here
// needs the rest of the host: a probe program links it alone.

#include <cstdint>
#include <string>
#include <vector>

struct AEffect;

namespace PN {

struct VSTShellMember {
    int id = 0;
    std::string name;
};

// The shell member id the effect being instantiated must become; meaningful
// only while an entry point runs under the load lock.
extern std::int32_t currentShellId;

// Loads the library at `path` (it stays loaded for the life of the process) and
// instantiates its effect, with `shellId` answered to audioMasterCurrentId while
// the entry point runs. Sends the effect nothing. Throws std::runtime_error.
AEffect* LoadVSTEffect(const std::string& path, int shellId);

// The host callback handed to every entry point; any thread.
std::intptr_t VSTHostCallback(AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                              void* ptr, float opt);

// Loads the plug-in here and lists what it offers: a shell's members with
// their ids, else one member with id 0. Load failures throw.
bool FindVSTShellMembers(const std::string& path, std::string* vendor, std::vector<VSTShellMember>* members);

// The names the host gives plug-ins: the vendor ("Peltrane" unless set) and the
// product (the VST3 host name).
std::string VSTHostVendorName();
void SetVSTHostVendorName(const std::string& name);

// What the host callback does when an effect asks for a new editor size: the
// instances set it (VSTPlugin.cpp). Until then, and in a probe that opens no
// editor, the request is answered and does nothing.
using VSTSizeWindowHandler = void (*)(AEffect* effect, int width, int height);
void SetVSTSizeWindowHandler(VSTSizeWindowHandler handler);

// The name of the library file without its extension.
std::string VSTFileStem(const std::string& path);

} // namespace PN
