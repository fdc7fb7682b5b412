#pragma once
// What names a plug-in: a file of the component list (ComponentDesc) and what
// builds an equal instance again (PluginRecipe).
//
// A VST component or recipe is VST3 when its path ends in "3" (".vst3"); every
// other VST one is VST2.

#include <cstdint>
#include <string>
#include <tuple>

namespace PN {

struct ComponentDesc {
    std::uint8_t kind = 0; // 1: a VST2 or VST3 plug-in; 0: a kind not hosted here
    std::string path;
    std::string memberId; // file name, then ";" and the member id once scanned
    std::int32_t typeCode = 0;
    std::int32_t subtypeCode = 0;
    std::int32_t manufacturerCode = 0;
    std::string manufacturer;
    std::string name;
    std::string componentName;

    auto Key() const { return std::tie(kind, memberId, typeCode, subtypeCode, manufacturerCode); }
    bool operator<(const ComponentDesc& other) const { return Key() < other.Key(); }
    bool operator==(const ComponentDesc& other) const { return Key() == other.Key(); }
};

struct PluginRecipe {
    std::int32_t typeCode = 0;
    std::int32_t subtypeCode = 0;
    std::int32_t manufacturerCode = 0;
    bool outOfProcess = false;
    bool isVST = false;
    std::string path;
    std::string memberId; // VST2: the shell member id in decimal; VST3: the class id text
    std::string preset;   // empty: keep the state the instance was built with
};

// The path names a VST3 module (its last character is "3").
bool IsVST3Path(const std::string& path);

// The text after the last ";" of memberId; empty without one.
std::string ComponentIdSuffix(const ComponentDesc& component);

// The suffix as a decimal int: 0 when empty; an optional sign and digits within
// the range of int otherwise; anything else throws boost::bad_lexical_cast.
int ComponentShellMemberId(const ComponentDesc& component);

// A signed decimal int as the member-id rule reads it; unlike the component
// form, an empty text is an error too (boost::bad_lexical_cast).
int ParseMemberId(const std::string& text);

} // namespace PN
