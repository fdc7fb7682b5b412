/*
 * Names new documents from a process-wide counter and the extension that the format table lists
 * for the scripts' default format.
 */
#include "WinInterface/MyDocManager.h"

#include "Utils/GuileUtils/CallGuile.h"
#include "WinInterface/FileTypes.h"

#include <wx/intl.h>

namespace PN {

MyDocManager::~MyDocManager() = default;

wxString MyDocManager::MakeNewDocumentName()
{
    // Never reset: closing "Untitled 2" does not free its number.
    static int counter = 1;
    wxString name = counter == 1 ? wxString("Untitled") : wxString::Format(_("Untitled %d"), counter);
    ++counter;
    const std::string format = CallGuile<std::string>("get-default-type");
    // A format missing from the table gives an empty extension, and the name then stays without a
    // dot.
    const std::string extension = ExtensionForFileFormat(format);
    if (!extension.empty())
        name += "." + wxString::FromUTF8(extension);
    return name;
}

} // namespace PN
