#pragma once
// Starting the built program as a child with an environment of the test's own
// (per-user folders in a scratch folder, private instance names).

#include <string>
#include <vector>

namespace PNTest {

struct ProgramResult {
    int exitCode = -1; // -1 when killed or not started
    int signal = 0;
    std::string out;
    std::string err;
};

struct ProgramChild {
    int pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string out; // what it wrote so far
    std::string err;
};

// Reads the child's output until its standard error holds `text`; false after
// `timeoutSeconds` or when the child closed its output.
bool WaitForErrText(ProgramChild& child, const std::string& text, int timeoutSeconds);

// The environment for a child: this process's, with these variables replaced.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& replaced);

ProgramChild StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// Collects its output and waits, killing it after `timeoutSeconds`; the
// threads' stacks of a program killed so end its error text.
ProgramResult FinishProgram(ProgramChild child, int timeoutSeconds = 60);
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int timeoutSeconds = 60);

} // namespace PNTest
