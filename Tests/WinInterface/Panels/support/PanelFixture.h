#pragma once
// Documents for the panel and drop tests: the document fixture plus the
// scripts' side of the panels and of multi-file loading, recorded, and
// sox-made files.

#include "WinInterface/Documents/support/DocumentFixture.h"

#include <string>
#include <vector>

namespace PNTest {

class PanelTest : public DocumentTest {
protected:
    void SetUp() override;

    // A short stereo sine made by sox in the test's folder.
    std::string MakeWav(const std::string& name);
    // Evaluates Scheme at top level (a preference, a reply).
    static void Eval(const std::string& code);
    // (get-pref 'key) answers `expression`.
    static void SetPrefValue(const std::string& key, const std::string& expression);
    std::vector<int> DocumentNumbers() const;
};

} // namespace PNTest
