#pragma once
// The scripts' pop-up and pull-down buttons ("add-pop-up-button").

namespace PN {

// Adds the procedure to corvel-primitive's table. Calling it again adds nothing.
void RegisterPopUpButtonSchemeProcedures();

} // namespace PN
