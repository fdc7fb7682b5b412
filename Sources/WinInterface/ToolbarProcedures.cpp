/*
 * Lets scripts change a document's toolbar: each procedure turns its document number into a
 * toolbar with DocumentToolbar and forwards one call to it. When no toolbar is found the call ends
 * there, before the item argument is converted, so a wrong item is noticed only with a toolbar
 * present. The scripts can reach these functions only after RegisterToolbarSchemeProcedures has
 * run.
 */
#include "WinInterface/ToolbarProcedures.h"

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/ToolbarHost.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"
#include "WinInterface/WinToolbar.h"

#include <mutex>
#include <string>

namespace PN {

WinToolbar* DocumentToolbar(int number, const char* body)
{
    WinDocument* document = GetDocument(number);
    if (!document)
        return nullptr;
    // The cast gives null for a null view as well as for one of another class; both end without a
    // warning.
    auto* view = dynamic_cast<WinDocumentView*>(document->GetFirstView());
    if (!view)
        return nullptr;
    // The view's class need not be a ToolbarHost, so this casts across to it at run time; a failed
    // cast and a host without toolbar share the warning below.
    auto* host = dynamic_cast<ToolbarHost*>(view);
    WinToolbar* toolbar = host ? host->Toolbar() : nullptr;
    if (!toolbar)
        PN_LOG_WARN << body << ": no toolbar";
    return toolbar;
}

namespace {

std::string ItemName(SCM item, const char* procedure)
{
    // The 2 is the item's position in the script's call, after the document number.
    return CatchSchemeError([&] { return FromSCM<GuileSymbol>(item, 2, procedure); }).Name();
}

void enable_toolbar_item(int number, SCM item, bool enable)
{
    // The underscore name goes into the log, the dashed one to the argument conversion; keep both
    // in step with the table below.
    if (WinToolbar* toolbar = DocumentToolbar(number, "enable_toolbar_item"))
        toolbar->EnableItem(ItemName(item, "enable-toolbar-item"), enable);
}

void set_toolbar_item_image(int number, SCM item, const std::string& icon)
{
    if (WinToolbar* toolbar = DocumentToolbar(number, "set_toolbar_item_image"))
        toolbar->SetItemImage(ItemName(item, "set-toolbar-item-image"), icon.c_str());
}

void set_toolbar_item_label(int number, SCM item, const std::string& text)
{
    if (WinToolbar* toolbar = DocumentToolbar(number, "set_toolbar_item_label"))
        toolbar->SetItemLabel(ItemName(item, "set-toolbar-item-label"), text);
}

void set_toolbar_item_text(int number, SCM item, const std::string& text)
{
    if (WinToolbar* toolbar = DocumentToolbar(number, "set_toolbar_item_text"))
        toolbar->SetItemText(ItemName(item, "set-toolbar-item-text"), text);
}

void set_toolbar_item_value(int number, SCM item, double value)
{
    if (WinToolbar* toolbar = DocumentToolbar(number, "set_toolbar_item_value"))
        toolbar->SetItemValue(ItemName(item, "set-toolbar-item-value"), value);
}

void refresh_speedup_toolbar_item(int number)
{
    if (WinToolbar* toolbar = DocumentToolbar(number, "refresh_speedup_toolbar_item"))
        toolbar->RefreshSpeedupItem();
}

void set_cursor_recording(int number, bool recording)
{
    if (WinToolbar* toolbar = DocumentToolbar(number, "set_cursor_recording"))
        toolbar->SetCursorRecording(recording);
}

} // namespace

void RegisterToolbarSchemeProcedures()
{
    // Static storage lets the lambda below use the table without capturing it.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("enable-toolbar-item", enable_toolbar_item),
        PN_SCHEME_PROCEDURE("set-toolbar-item-image", set_toolbar_item_image),
        PN_SCHEME_PROCEDURE("set-toolbar-item-label", set_toolbar_item_label),
        PN_SCHEME_PROCEDURE("set-toolbar-item-text", set_toolbar_item_text),
        PN_SCHEME_PROCEDURE("set-toolbar-item-value", set_toolbar_item_value),
        PN_SCHEME_PROCEDURE("refresh-speedup-toolbar-item", refresh_speedup_toolbar_item),
        PN_SCHEME_PROCEDURE("set-cursor-recording", set_cursor_recording),
    };
    // Concurrent first calls add the table once too; if adding throws, the flag stays unset and a
    // later call tries again.
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
