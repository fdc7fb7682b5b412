#pragma once
// What the plug-in procedure tests share: the procedures in scope, Scheme
// evaluated at top level, and the test procedures that hand Scheme the
// components and nodes the tests build.

#include "EffectStack/SoundEffect.h"
#include "PluginInterface/PluginInstancePool.h"

#include <string>

namespace PNTest {

// Registers the plug-in procedures, the test procedures and the instance
// factories (once), then evaluates `code`; the last value as `write` shows it.
std::string EvalScheme(const std::string& code);

// The text as a Scheme string literal.
std::string Quoted(const std::string& text);

// The node last given to (test-keep-node! effect).
PN::SoundEffectPtr KeptNode();
// The instance of the unit last given to (test-keep-unit! unit).
PN::PluginInterfacePtr KeptUnit();

} // namespace PNTest
