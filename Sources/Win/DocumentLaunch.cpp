#include "Win/DocumentLaunch.h"

#include "Utils/Logging.h"

namespace PN {
namespace {

bool gReady = false;
std::vector<std::vector<std::string>> gPending;
ArgumentsOpener gOpener;

} // namespace

void SetArgumentsOpener(ArgumentsOpener opener)
{
    gOpener = std::move(opener);
}

void OpenFilesFromArgs(const std::vector<std::string>& arguments)
{
    if (gOpener)
        gOpener(arguments);
    else {
        // Until the document flow opens them, the log says what arrived.
        std::string text;
        for (const std::string& argument : arguments)
            text += " [" + argument + "]";
        PN_LOG_INFO << "arguments received:" << text;
    }
}

int WinDocumentInit()
{
    gReady = true;
    auto pending = std::move(gPending);
    gPending.clear();
    for (const auto& arguments : pending)
        OpenFilesFromArgs(arguments);
    return 0;
}

bool WinDocumentInitDone()
{
    return gReady;
}

void ReceiveArguments(const std::vector<std::string>& arguments)
{
    if (gReady)
        OpenFilesFromArgs(arguments);
    else
        gPending.push_back(arguments);
}

std::vector<std::vector<std::string>> PendingArgumentLists()
{
    return gPending;
}

} // namespace PN
