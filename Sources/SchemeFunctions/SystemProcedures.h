#pragma once
// The scripts' reach into the desktop: error boxes, document windows and the
// status bar, menus and shortcuts, opening files and addresses, appearance,
// the about box, extended attributes, local time and thread priorities; the
// simple queries and the procedures with nothing to do here; file and folder
// panels; and web requests.

#include <string>

namespace PN {

// Each adds one table of corvel-primitive procedures; calling one again adds nothing.
void RegisterSystemSchemeProcedures();     // the desktop and the windows
void RegisterQuerySchemeProcedures();      // queries and placeholders
void RegisterPanelSchemeProcedures();      // file and folder panels
void RegisterWebRequestSchemeProcedures(); // downloads and posts

// The box that tells the user a sound file could not be opened: its name, and
// whether the cache file could not be allocated. Main thread; modal.
void ShowCouldNotOpenBox(const std::string& path, bool cacheFileFull);

} // namespace PN
