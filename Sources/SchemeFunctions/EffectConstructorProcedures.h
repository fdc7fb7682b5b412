#pragma once
// The procedures through which the scripts build edit nodes: every built-in
// edit over existing nodes, generated tones with their shared settings,
// sound files read into nodes, saved nodes rebuilt, noise profiles, and the
// two settings that change in place (gain, pitch and speed).

#include <functional>
#include <string>

namespace PN {

void RegisterEffectConstructorSchemeProcedures();

// The box that tells the user a file could not be opened: the path and
// whether the cache file could not be allocated. Shown by the application's
// hook; until one is set a failure is only logged. Main thread.
using PresentErrorHook = std::function<void(const std::string& path, bool cacheFileFull)>;
void SetPresentErrorHook(PresentErrorHook hook);

} // namespace PN
