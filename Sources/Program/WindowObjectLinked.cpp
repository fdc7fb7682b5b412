// A program linked from static libraries holds the window's code itself.
#include "Program/WindowObject.h"

namespace PN {

void LeaveWindowObjectApart() {}
void DefineWindowObjectEntries() {}
bool WindowObjectOpened()
{
    return true;
}
void OpenWindowObject() {}

} // namespace PN
