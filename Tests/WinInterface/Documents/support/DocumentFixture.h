#pragma once
// Documents in tests: the process's manager with a template whose view is a
// plain frame (or the one a derived fixture names), the format table, the scripts' document procedures recorded,
// and every modal box answered from a queue instead of being shown.

#include "Engine/support/SchemeRecorder.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"
#include "WinInterface/WinDocumentView.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace PN {
class WinDocument;
}

namespace PNTest {

// The view of the test template: a frame of its own, shown.
class TestDocumentView : public PN::WinDocumentView {
public:
    bool OnCreate(wxDocument* document, long flags) override;
    bool OnClose(bool deleteWindow) override;
    void OnDraw(wxDC*) override {}

private:
    wxDECLARE_DYNAMIC_CLASS(TestDocumentView);
};

struct ShownBox {
    std::string caption;
    std::string message;
};

class DocumentTest : public ::testing::Test {
protected:
    // The view class of the program's one template, read at the first set-up.
    virtual wxClassInfo* ViewClass() const;

    void SetUp() override;
    void TearDown() override;

    // The next boxes' answers (wxID_YES, wxID_NO, ...); wxID_OK when none is left.
    void Answer(std::vector<int> answers);
    // Runs once while the next box is up, before it is answered.
    void WhileAsked(std::function<void()> action);
    std::vector<ShownBox> Boxes() const;

    PN::WinDocument* Open(const std::string& path);
    PN::WinDocument* New();
    void Close(PN::WinDocument* document);
    // The document procedure calls recorded, "name arg ...".
    std::vector<std::string> CallsOf(const std::string& name) const { return scheme_.CallsOf(name); }

    TestMainLoopScope loop_;
    SchemeRecorder scheme_;
    ScratchFolder scratch_;
    std::string folder_ = scratch_.Path();
};

} // namespace PNTest
