#pragma once
// Probing plug-in files in a child run of the program. The child ("--load-vst"
// and a path) loads the plug-in and prints one line, a marker and a compact
// JSON array of records; the parent reads the child's output on a reader
// thread and, once the child has ended, hands the parsed records to a callback
// on the main thread. Scans start, end and are cancelled on the main thread.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/function.hpp>

namespace PN {

// One audio-effect class of a VST3 module.
struct VST3EffectInfo {
    std::string path;
    std::string vendor;
    std::string name;
    std::string id; // 32 upper-case hexadecimal digits
    std::string version;
    std::string categories; // sub-categories joined by "|"
};

// One VST2 plug-in, or one member of a shell.
struct VST2EffectInfo {
    std::string path;
    std::string vendor;
    std::string name;
    std::int32_t id = 0; // the shell member's id; 0 for a plug-in that is no shell
};

extern const char* const kVST3ScanMarker; // "VST3EffectInfo json: "
extern const char* const kVST2ScanMarker; // "VST2EffectInfo json: "

// The child's side: prints the result line for the plug-in at `path` on
// standard output. False when the probe failed: nothing was printed (a file
// that does not load, or an exception that left the probe).
bool PrintPluginInfo(const std::string& path);
void PrintVST3Effects(const std::string& path);
// False, with the failure logged and nothing printed, when the file does not load.
bool PrintVST2Effects(const std::string& path);

// The result lines, as the child prints them (without the line feed).
std::string VST3ScanLine(const std::vector<VST3EffectInfo>& records);
std::string VST2ScanLine(const std::vector<VST2EffectInfo>& records);

// Appends the records of the first result line in `output`; false when there is
// none or it is not a JSON array (the latter is logged).
bool ParseVST3ScanOutput(const std::string& output, std::vector<VST3EffectInfo>* records);
bool ParseVST2ScanOutput(const std::string& output, std::vector<VST2EffectInfo>* records);

// Starts a probe child for `path` (main thread). The completion receives the
// child's standard output, its lines run together, on the main thread once the
// child has ended; it is called at once with an empty text when the child
// cannot be started. Returns the child's process id, 0 when it did not start.
int RunScanProcess(const std::string& path, boost::function<void(const std::string& output)> completion);

using VST3ScanCallback = boost::function<void(const std::vector<VST3EffectInfo>&)>;
using VST2ScanCallback = boost::function<void(const std::vector<VST2EffectInfo>&)>;
int ScanVST3Effects(const std::string& path, VST3ScanCallback callback);
int ScanVST2Effects(const std::string& path, VST2ScanCallback callback);

// Kills the child of that scan and everything it started (main thread); the
// scan then ends as any other. An id of no running scan does nothing.
void CancelScanVSTEffects(int processId);

// Scans started and not yet ended (main thread).
std::size_t RunningScanCount();

// The program a probe child runs with --load-vst <file>: the probe program
// beside this executable, or this executable where there is none, unless set
// (tests set the built program).
extern const char* const kProbeProgramName;
void SetProbeProgram(const std::string& path);

} // namespace PN
