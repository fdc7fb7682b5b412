#pragma once
// The program's application object. The toolkit makes it inside wxEntry
// through the factory that CorvelMain installs.

#include <wx/app.h>

namespace PN {

class MyApp : public wxApp {
public:
    // Sets up the pump, then runs the init callback handed to the boot.
    bool OnInit() override;
    // The pump, the activation signal and the nested loops of finishing: what
    // the application sets up once the toolkit is up, before any window.
    void SetUpRunLoop();
    // Exit callbacks, then the scripts' "application-will-terminate" and
    // "on-exit", then the pending filler requests.
    int OnExit() override;
    // Takes key presses while the scripts capture keys.
    int FilterEvent(wxEvent& event) override;
};

MyApp& wxGetApp();

// Makes wxEntry create a MyApp.
void InstallMyAppFactory();

// The running application's SetUpRunLoop, for a toolkit started without wxEntry.
void SetUpTheApplicationsRunLoop();

} // namespace PN
