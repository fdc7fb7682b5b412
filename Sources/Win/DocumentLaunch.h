#pragma once
// The document flow's start, as far as the rest of start-up needs it: argument
// lists handed over by later starts wait until the flow is ready.

#include <functional>
#include <string>
#include <vector>

namespace PN {

// Initialises the document flow and opens the argument lists that arrived
// before it was ready. Main thread; returns 0.
int WinDocumentInit();
bool WinDocumentInitDone();

// Main thread: opens the list when the flow is ready, else queues a copy.
void ReceiveArguments(const std::vector<std::string>& arguments);

// Where ready lists go (the document flow installs the real opener).
using ArgumentsOpener = std::function<void(const std::vector<std::string>&)>;
void SetArgumentsOpener(ArgumentsOpener opener);
void OpenFilesFromArgs(const std::vector<std::string>& arguments);

// The lists still waiting (tests).
std::vector<std::vector<std::string>> PendingArgumentLists();

} // namespace PN
