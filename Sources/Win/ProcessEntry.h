#pragma once
// The process entry: which of its ways a start goes (plug-in probe child,
// hand-over to the running instance, full start), and the command line as
// UTF-8 paths.
//
//   int main(int argc, char** argv) { return PN::RunProcessEntry(argc, argv, &PrintPluginInfo); }

#include <string>
#include <vector>

namespace PN {

// Loads one plug-in and prints its result line; false when the probe failed.
// Null where plug-in hosting is not linked in: the probe then fails.
using PrintPluginInfoFunction = bool (*)(const std::string& path);

// Runs the entry's steps; returns the exit code on the paths that return (a
// hand-over that was taken), ends the process itself on the others.
int RunProcessEntry(int argc, char** argv, PrintPluginInfoFunction printPluginInfo);

// The arguments RunProcessEntry was given, each as the path it names
// (ToUTF8Path: as given unless only another normal form exists); element 0 is
// the program's path.
std::vector<std::string> CommandLineArguments();
// For tests that start the document flow without the entry: CommandLineArguments answers these.
void SetCommandLineArguments(std::vector<std::string> arguments);

// Set when any argument is "--console": no crash reporting, no assertion
// reporter, standard output not archived.
bool ConsoleFlag();
// For tests that call start-up without the entry.
void SetConsoleFlag(bool console);

} // namespace PN
