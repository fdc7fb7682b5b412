#pragma once
// How the scripts' toolbar procedures reach a document's toolbar: the
// document's view (a WinDocumentView) also implements this.

namespace PN {

class WinToolbar;

class ToolbarHost {
public:
    virtual ~ToolbarHost() = default;
    // The window's toolbar, or null when it has none.
    virtual WinToolbar* Toolbar() const = 0;
};

} // namespace PN
