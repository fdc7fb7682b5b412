#pragma once
// The update checker's one window, on the main thread: what a check found,
// the offer of a newer version, and how an installation went. Its buttons
// hand the user's choice back through the actions.

#include <functional>
#include <string>

class wxFrame;

namespace PN::UpdateCheck {

struct UpdateItem;

struct WindowActions {
    std::function<void(const UpdateItem&)> install;
    std::function<void(const std::string& version)> skip;
};

class UpdateWindow {
public:
    explicit UpdateWindow(WindowActions actions);
    ~UpdateWindow();

    void ShowChecking(const std::string& application);
    void ShowUpToDate(const std::string& application, const std::string& version);
    void ShowOffer(const std::string& application, const std::string& current, const UpdateItem& item);
    void ShowInstalling(const std::string& application, const UpdateItem& item);
    // The program may not shut down yet: the user saves and tries again.
    void ShowMustSaveFirst(const std::string& application, const UpdateItem& item);
    void ShowFailure(const std::string& message);
    void Close();

private:
    struct Impl;
    Impl* impl_;
};

} // namespace PN::UpdateCheck
