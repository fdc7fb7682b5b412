#pragma once
// The toolbar's playback-speed pop-up: a pop-up button whose menu the
// scripts build ("build-speedup-menu" with the document and whether it is
// a refresh).

#include "Corvel/Windows/MyPopUp.h"
#include "Utils/GuileUtils/ProtectedSCM.h"

#include <string>

namespace PN {

class WinSpeedupControl : public MyPopUp {
public:
    WinSpeedupControl(wxWindow* parent, const std::string& label, int docId);
    ~WinSpeedupControl() override;

    void RefreshMenu();

private:
    WinSpeedupControl(wxWindow* parent, int docId, const ProtectedSCM& menu);

    int docId_;
};

} // namespace PN
