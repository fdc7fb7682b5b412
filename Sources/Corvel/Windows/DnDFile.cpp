/*
 * Converts the dropped file names to UTF-8 paths and hands them to the procedure as one list, in
 * one call for the whole drop.
 */
#include "Corvel/Windows/DnDFile.h"

#include "Corvel/ControlText.h"
#include "Corvel/Windows/MyTableModel.h"
#include "Utils/GuileUtils/CallGuile.h"

#include <string>
#include <vector>

namespace PN {

DnDFile::DnDFile(SCM procedure, MyTableModel* model) : procedure_(procedure), model_(model)
{
}

bool DnDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files)
{
    std::vector<std::string> paths;
    for (const wxString& file : files)
        paths.push_back(ControlPathUTF8(file));
    // The answer decides about the reload and nothing else.
    if (CallGuile<long long>(GuileCallSite(procedure_.Get(), "table file drop"), paths, 0) != 0)
        model_->Cleared();
    return true;
}

} // namespace PN
