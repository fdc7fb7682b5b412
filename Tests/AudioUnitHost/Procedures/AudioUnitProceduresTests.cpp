// The plug-in procedures called from Scheme: the component list over plug-in
// folders of the test's own, probes run by the built program, units built
// through the instance pool, their state, clones and release, and plug-in
// nodes compared with nodes built natively.

#include "AudioUnitHost/AudioUnitClasses.h"
#include "AudioUnitHost/VSTEffectInfoSCM.h"
#include "AudioUnitHost/VSTPluginScanner.h"
#include "AudioUnitHost/support/TestPlugins.h"
#include "Effects/AudioUnitEffect.h"
#include "Effects/support/EffectsTesting.h"
#include "Procedures/support/ProcedureTesting.h"
#include "SchemeFunctions/Prefetcher.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace PNTest;
namespace fs = std::filesystem;

namespace {

// The Scheme forms that make a unit of the plug-in file `path`.
std::string UnitOf(const std::string& path, const std::string& manufacturer = "VST")
{
    // The result is Scheme source text, not a unit: each evaluation that contains it builds
    // another unit. A test that needs to keep talking to one unit therefore binds it with define
    // first, while a fresh one comes from using the text again.
    return "(audio-unit-component-make-audio-unit (test-component " + Quoted(path) + " " + Quoted(manufacturer) +
           "))";
}

// Counts captured lines that are at Error level and contain the text; each comparison adds 0 or 1,
// so warnings with the same words do not count.
int ErrorLines(const LogCapture& log, const std::string& text)
{
    int n = 0;
    // The cast lets callers pass the log by const reference although Lines() is called on it here.
    for (const auto& [level, line] : const_cast<LogCapture&>(log).Lines())
        n += level == PN::LogLevel::Error && line.find(text) != std::string::npos;
    return n;
}

// ------------------------------------------------------------------- module

// The plug-in block of the module's table: every procedure defined, with the
// table's arity, in the table's order.
TEST(Module, ThePlugInBlockIsDefinedAsTheTableSays)
{
    std::ifstream table(PN_SOURCE_DIR "/Tests/Bindings/data/procedures.tsv");
    ASSERT_TRUE(table) << "no procedure table";
    std::vector<std::pair<std::string, std::string>> rows; // name, (required optional rest)
    for (std::string line; std::getline(table, line);) {
        std::vector<std::string> f;
        // Splits on tabs and keeps empty fields. Where no tab is left, find gives npos, min turns
        // that into the line's length, and start then passes the end. For "a" followed by a tab
        // (length 2) the fields are "a" and an empty one, because start = 2 is still allowed.
        for (std::size_t start = 0, tab; start <= line.size(); start = tab + 1) {
            tab = std::min(line.find('\t', start), line.size());
            f.push_back(line.substr(start, tab - start));
        }
        // The size test comes first because f[7] is read below; shorter lines drop out here. The
        // second string is built to match the printed arity list, so fields 1, 0 and 0 become "(1
        // 0 #f)".
        if (f.size() > 7 && f[1] == "13")
            rows.push_back({f[3], "(" + f[5] + " " + f[6] + " " + (f[7] == "1" ? "#t" : "#f") + ")"});
    }
    // Pins the number of rows, since a filter that matched nothing would let the loop below pass
    // without checking a single procedure.
    ASSERT_EQ(rows.size(), 43u);
    // The value is not used; the point is that Scheme has run once before the definition order is
    // read.
    EvalScheme("#t");
    const std::vector<std::string> order = PN::CorvelPrimitiveDefinitionOrder();
    // Starts below the first index, so a procedure defined at position 0 still passes the
    // strictly-greater test.
    std::ptrdiff_t previous = -1;
    for (const auto& [name, arity] : rows) {
        // An undefined name raises an error in Scheme, which false-if-exception turns into #f.
        // That matches no arity text, so the failure is reported under the procedure's name and
        // the loop goes on to the next row.
        EXPECT_EQ(EvalScheme("(false-if-exception (procedure-minimum-arity " + name + "))"), arity) << name;
        const std::ptrdiff_t at = std::find(order.begin(), order.end(), name) - order.begin();
        // Only the relative order counts: other primitives may stand between two rows of this
        // block.
        EXPECT_GT(at, previous) << name << " is out of the table's order";
        previous = at;
    }
}

// --------------------------------------------------------------- Prefetcher

TEST(Prefetcher, StartsOneWorkerAndKeepsItsValue)
{
    std::atomic<int> fetches{0};
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // The fetch blocks until the test opens the gate, so no value can exist while Start is called
    // twice below. The state it captures is declared before the prefetcher and so outlives it.
    PN::Prefetcher<int> prefetcher([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting on the predicate also covers the gate being opened before the worker gets here;
        // a bare wait could then sleep for good.
        released.wait(lock, [&] { return open; });
        return ++fetches;
    });
    prefetcher.Start();
    // Meets a fetch that cannot have finished yet. Were a second worker started, the total checked
    // at the end would be 3 instead of 2.
    prefetcher.Start();
    {
        // The flag changes under the mutex, so the worker cannot test it, find it false and then
        // miss the notification before it sleeps.
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    released.notify_all();
    EXPECT_EQ(prefetcher.Get(), 1);
    EXPECT_EQ(prefetcher.Get(), 1);
    prefetcher.Start(); // a value is kept: nothing starts
    EXPECT_EQ(prefetcher.Get(), 1);
    // The gate stays open, so this fetch does not block, and the counter makes its value 2.
    prefetcher.Refresh();
    EXPECT_EQ(prefetcher.Get(), 2);
    // One fetch for the three Start calls and one for Refresh; the repeated Get calls add none.
    EXPECT_EQ(fetches.load(), 2);
}

TEST(Prefetcher, RefreshDiscardsARunningFetchAndAFailureReachesTheReader)
{
    std::atomic<int> fetches{0};
    PN::Prefetcher<int> refreshed([&] { return ++fetches; });
    refreshed.Start();
    refreshed.Refresh(); // waits for the worker, then fetches again
    // The first fetch yields 1 whether or not it had ended when Refresh was called, so reading 2
    // shows that its value was dropped.
    EXPECT_EQ(refreshed.Get(), 2);

    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void and not fit a prefetcher of int.
    PN::Prefetcher<int> failing([]() -> int { throw std::runtime_error("walk failed"); });
    failing.Start();
    // The exception is thrown while fetching but has to come out of Get, where the reader can
    // handle it.
    EXPECT_THROW(failing.Get(), std::runtime_error);
}

// ------------------------------------------------------------ component list

// Folders of the test's own: the process's walk sees them through HOME,
// VST_PATH and VST3_PATH. The system folders are walked too, so the checks
// name the test's own files.
class ComponentList : public ::testing::Test {
protected:
    void SetUp() override
    {
        eq_ = InstalledVST2("/usr/lib/vst/3BandEQ-vst.so");
        splitter_ = InstalledVST2("/usr/lib/vst/3BandSplitter-vst.so");
        // Both plug-ins are needed, as the second is added to the folder in mid-test. Skipping in
        // SetUp also keeps the test body from running.
        if (eq_.empty() || splitter_.empty()) {
            GTEST_SKIP() << "dpf-plugins-vst is not installed";
        }
        // HOME will point at this empty folder, which keeps plug-ins from the real home folder of
        // whoever runs the tests out of the list.
        fs::create_directories(scratch_ / "home");
        // The first plug-in goes one level down, so it is listed only if the walk descends into
        // subfolders.
        fs::create_directories(scratch_ / "vst/sub");
        fs::create_directories(scratch_ / "vst3");
        fs::copy_file(eq_, scratch_ / "vst/sub/3BandEQ-vst.so");
        // A VST3 bundle is a folder tree; without the recursive option its subfolders would not be
        // copied.
        fs::copy(TinyBundle(), scratch_ / "vst3/PNTiny.vst3", fs::copy_options::recursive);
        // The final 1 replaces a value that is already set. setenv copies the string, so the
        // temporary path behind c_str may go at the end of the statement.
        setenv("HOME", (scratch_ / "home").c_str(), 1);
        setenv("VST_PATH", (scratch_ / "vst").c_str(), 1);
        setenv("VST3_PATH", (scratch_ / "vst3").c_str(), 1);
    }

    ScratchFolder scratch_;
    std::string eq_, splitter_;
};

// Every entry below the scratch folder as (manufacturer name component-name is-vst3).
const char* const kOwnEntries = R"(
(define (own-entries root)
  (let loop ((i 0) (found '()))
    (if (= i (count-effect-components))
        (reverse found)
        (let ((c (get-effect-component i)))
          (loop (+ i 1)
                (if (string-prefix? root (audio-unit-component-vst-path c))
                    (cons (list (audio-unit-component-au-manu c) (audio-unit-component-au-name c)
                                (audio-unit-component-comp-name c) (audio-unit-component-is-vst c)
                                (audio-unit-component-is-vst3 c))
                          found)
                    found))))))
)";

TEST_F(ComponentList, ListsTheFoldersOnceAndAgainOnRefresh)
{
    EvalScheme(kOwnEntries);
    EvalScheme("(prefetch-effect-components) (prefetch-effect-components)");
    const std::string root = Quoted(scratch_.Path());
    // The component name is the manufacturer, a colon and the file's name without its extension. A
    // VST3 entry answers #t to both is-vst and is-vst3, so is-vst alone does not tell the two
    // formats apart.
    EXPECT_EQ(EvalScheme("(own-entries " + root + ")"),
              "((\"VST\" \"3BandEQ-vst\" \"VST: 3BandEQ-vst\" #t #f) "
              "(\"VST3\" \"PNTiny\" \"VST3: PNTiny\" #t #t))");
    // This is an absolute count, so it also requires that nothing walked the folders earlier in
    // this process.
    EXPECT_EQ(PN::ComponentListFetchCount(), 1) << "two prefetches start one walk";
    const std::string count = EvalScheme("(count-effect-components)");

    // The file arrives after the walk, so an unchanged count below can only come from the kept
    // list.
    fs::copy_file(splitter_, scratch_ / "vst/3BandSplitter-vst.so");
    EXPECT_EQ(EvalScheme("(count-effect-components)"), count) << "a second count walks nothing";
    EXPECT_EQ(PN::ComponentListFetchCount(), 1);
    EvalScheme("(refresh-component-list)");
    EXPECT_EQ(PN::ComponentListFetchCount(), 2);
    // Compared with the earlier total instead of a fixed number, because the system folders
    // contribute entries that differ between machines.
    EXPECT_EQ(std::stoi(EvalScheme("(count-effect-components)")), std::stoi(count) + 1);
    EXPECT_NE(EvalScheme("(own-entries " + root + ")").find("\"VST: 3BandSplitter-vst\""), std::string::npos);

    // Outside 0 … count − 1 the list has no entry: refused, naming the index.
    for (const std::string& index : {std::string("-1"), EvalScheme("(count-effect-components)")})
        EXPECT_EQ(EvalScheme("(car (error-of (lambda () (get-effect-component " + index + "))))"), "out-of-range")
            << index;
}

TEST(Components, MemberComponentsKeepTheFileAndNameTheMember)
{
    struct Case {
        const char* memberId;
        const char* expected; // (manufacturer name component-name)
    };
    // Id "0" leaves the plain name, while "42" is appended after a semicolon. The vendor and
    // member names replace the first two answers, yet the component name keeps the prefix VST from
    // the component it was made from.
    const Case cases[] = {
        {"0", "(\"Vendor\" \"Member\" \"VST: Echo\")"},
        {"42", "(\"Vendor\" \"Member\" \"VST: Echo;42\")"},
        {"", "(\"Vendor\" \"Member\" \"VST: Echo;\")"},
    };
    for (const Case& c : cases) {
        const std::string member = "(audio-unit-component-get-member-component (test-component \"/x/Echo.so\" \"VST\") " +
                                   Quoted(c.memberId) + " \"Vendor\" \"Member\")";
        EXPECT_EQ(EvalScheme("(let ((m " + member +
                             ")) (list (audio-unit-component-au-manu m) (audio-unit-component-au-name m) "
                             "(audio-unit-component-comp-name m)))"),
                  c.expected)
            << c.memberId;
    }
}

TEST(Components, AMemberOfAShellBuildsThatMember)
{
    // A member id that is no decimal integer fails as the integer conversion does.
    const std::string shell = "(test-component " + Quoted(StandInVST2("Shell")) + " \"VST\")";
    // The answer is the name the plug-in itself gives for id 77, not the "N" handed to the member
    // component.
    EXPECT_EQ(EvalScheme("(audio-unit-audio-unit-name (audio-unit-component-make-audio-unit "
                         "(audio-unit-component-get-member-component " + shell + " \"77\" \"V\" \"N\")))"),
              "\"Stand-in Gamma\"");
    // The error carries the name make-audio-unit: a member component with a bad id can be made,
    // and the id is refused only when a unit is built from it.
    EXPECT_EQ(EvalScheme("(let ((e (error-of (lambda () (audio-unit-component-make-audio-unit "
                         "(audio-unit-component-get-member-component " + shell +
                         " \"x7\" \"V\" \"N\")))))) (list (car e) (cadr e)))"),
              "(pn-error \"make-audio-unit\")");
    EXPECT_EQ(EvalScheme("(let ((e (error-of (lambda () (audio-unit-component-make-audio-unit "
                         "(test-component \"/nonexistent/None.so\" \"VST\")))))) (list (car e) (cadr e)))"),
              "(pn-error \"make-audio-unit\")");
}

TEST(Components, ShellMembersAreListedWithTheVendor)
{
    // The vendor comes first, then one pair of id and name for each member. Ids are signed, so -7
    // has to come back as -7.
    EXPECT_EQ(EvalScheme("(vst-shell-get-members (test-component " + Quoted(StandInVST2("Shell")) + " \"VST\"))"),
              "(\"Peltrane Tests\" (1001 . \"Stand-in Alpha\") (-7 . \"Stand-in Beta\") (77 . \"Stand-in Gamma\"))");
    // A file that cannot be loaded gives #f here, whereas building a unit from such a file raises
    // an error.
    EXPECT_EQ(EvalScheme("(vst-shell-get-members (test-component \"/nonexistent/None.so\" \"VST\"))"), "#f");
    // A reference parameter refuses the empty list.
    EXPECT_EQ(EvalScheme("(car (error-of (lambda () (vst-shell-get-members '()))))"), "misc-error");
    const std::string eq = InstalledVST2("/usr/lib/vst/3BandEQ-vst.so");
    if (!eq.empty()) {
        // A plug-in that is no shell is reported as a single member with id 0, the id that adds no
        // suffix to a component name.
        EXPECT_EQ(EvalScheme("(vst-shell-get-members (test-component " + Quoted(eq) + " \"VST\"))"),
                  "(\"DISTRHO\" (0 . \"3 Band EQ\"))");
    }
}

// ------------------------------------------------------------------ scanning

class Scanning : public ::testing::Test {
protected:
    void SetUp() override
    {
        PN::SetProbeProgram(PeltraneProgram());
        // The callback puts each call in front, so scan-calls holds the newest first. Recording
        // the calls instead of just the last result is what lets the tests notice a second
        // callback.
        EvalScheme("(define scan-calls '())"
                   "(define (record-scan! tag records) (set! scan-calls (cons (list tag records) scan-calls)))");
    }
    // The probe program is set for the whole process, so it is put back to the running executable
    // for the tests that follow.
    void TearDown() override { PN::SetProbeProgram("/proc/self/exe"); }

    // Starts the scan and waits for its callback; the calls made, oldest first.
    std::string ScanAndWait(const std::string& path, const std::string& manufacturer, std::string* pid = nullptr)
    {
        // Tests scan several files in a row; with an old call left in the list, Await would return
        // at once with the previous result.
        EvalScheme("(set! scan-calls '())");
        // The procedure returns the id of the child it started as text, or "0" if it started none.
        const std::string id = EvalScheme("(scan-vst-effects (test-component " + Quoted(path) + " " +
                                          Quoted(manufacturer) + ") record-scan!)");
        if (pid)
            *pid = id;
        return Await();
    }

    std::string Await()
    {
        // The callback arrives through the main loop, so the loop has to run while waiting. A
        // timeout is recorded as a failure, and the caller then gets the empty list.
        EXPECT_TRUE(loop_->RunUntil([&] { return EvalScheme("(pair? scan-calls)") == "#t"; },
                                    std::chrono::seconds(120)));
        // Anything posted after the first call still gets its turn.
        loop_->Settle();
        // Returns the whole list, oldest first, so a callback made twice shows up as an extra
        // element in the caller's comparison.
        return EvalScheme("(reverse scan-calls)");
    }

    TestMainLoopScope loop_;
    ScratchFolder scratch_;
};

TEST_F(Scanning, RecordsAreWhatTheProbeChildPrints)
{
    // Debian's framework-built plug-ins (dpf-plugins-vst, lsp-plugins-vst), where installed.
    for (const char* installed : {"/usr/lib/vst/3BandEQ-vst.so", "/usr/lib/vst/lsp-plugins/comp-delay-stereo.so"}) {
        // Each plug-in is looked up by itself: one that is not installed is passed over and the
        // VST3 check below still runs.
        const std::string path = InstalledVST2(installed);
        if (path.empty())
            continue;
        ToolOptions quiet;
        quiet.quiet = true;
        // Runs the probe directly on the same file, so the expected records come from the child's
        // own output and need not be written down here.
        const ToolResult child = RunToolWith({PeltraneProgram(), "--load-vst", path}, quiet);
        std::vector<PN::VST2EffectInfo> printed;
        ASSERT_TRUE(PN::ParseVST2ScanOutput(child.out, &printed)) << installed << ": " << child.out;
        ASSERT_EQ(printed.size(), 1u) << installed;
        std::string expected;
        // Values can be converted to Scheme only in Guile mode, hence the wrapper. Writing the
        // tuple of tag and records as text gives the form that EvalScheme returns.
        PN::WithGuile([&] { expected = PN::WriteText(PN::ToSCM(std::make_tuple(PN::GuileSymbol("ok"), printed))); });
        // The added parentheses are the list of calls, so equality also demands exactly one
        // callback.
        EXPECT_EQ(ScanAndWait(path, "VST"), "(" + expected + ")") << installed;
    }

    // A VST3 module's records carry six keys, each a string.
    ScanAndWait(TinyProbeBundle(), "VST3");
    // Reads the call that the scan above left in scan-calls: two records, with the keys of the
    // first in this order.
    EXPECT_EQ(EvalScheme("(let ((call (car scan-calls))) (list (car call) (length (cadr call)) "
                         "(map car (car (cadr call))) (and-map string? (map cdr (car (cadr call))))))"),
              "(ok 2 (path vendor name id version categories) #t)");
}

TEST_F(Scanning, AFileForAnotherProcessorStartsNoChild)
{
    struct Case {
        const char* name;
        std::string header;
        const char* tag;
    };
    // These are the lengths of the 64-bit and 32-bit ELF headers. The files hold nothing after
    // them, so the tag has to be decided from the header alone.
    std::string arm64(64, '\0'), elf32(52, '\0');
    for (std::string* h : {&arm64, &elf32}) {
        (*h)[0] = 0x7f;
        (*h)[1] = 'E';
        (*h)[2] = 'L';
        (*h)[3] = 'F';
        (*h)[5] = 1;  // little-endian
        (*h)[6] = 1;  // version
        (*h)[16] = 3; // shared object
    }
    arm64[4] = 2;          // 64-bit
    // The machine field takes two bytes, low byte first, and its high byte stays 0. The conversion
    // is explicit because 183 does not fit a signed char.
    arm64[18] = char(183); // AArch64
    elf32[4] = 1;          // 32-bit
    elf32[18] = 3;         // i386
    const Case cases[] = {{"Arm.so", arm64, "arm64-only"}, {"Old.so", elf32, "incompatible"}};
    for (const Case& c : cases) {
        WriteFile(scratch_ / c.name, c.header);
        std::string pid;
        const std::string calls = ScanAndWait(scratch_ / c.name, "VST", &pid);
        // Id 0 says that no child was started, yet the callback still has to come once, with the
        // tag and an empty list of records.
        EXPECT_EQ(pid, "0") << c.name;
        EXPECT_EQ(calls, std::string("((") + c.tag + " ()))") << c.name;
        EXPECT_EQ(PN::RunningScanCount(), 0u) << c.name;
    }
}

TEST_F(Scanning, ACancelledScanStillCallsBackOnce)
{
    EvalScheme("(set! scan-calls '())");
    const std::string pid =
        EvalScheme("(scan-vst-effects (test-component " + Quoted(StandInVST2("Hanging")) + " \"VST\") record-scan!)");
    // An assertion, because the rest of the test makes sense only with a child to cancel; the next
    // line checks that its scan is still running.
    ASSERT_GT(std::stoi(pid), 0);
    ASSERT_EQ(PN::RunningScanCount(), 1u);
    EvalScheme("(cancel-scan-vst-effects " + pid + ")");
    // A cancelled scan reports ok with no records, so a callback cannot tell it by the tag from a
    // scan that found nothing.
    EXPECT_EQ(Await(), "((ok ()))");
    EXPECT_EQ(PN::RunningScanCount(), 0u);
}

TEST_F(Scanning, CancellingWhatIsNoScanSignalsNothing)
{
    // A child of this process that is no scan, so it would be hit if the cancel procedure
    // signalled whatever process id it was given.
    const pid_t sibling = StartTool({"sleep", "600"});
    ASSERT_GT(sibling, 0);
    // Passed straight to kill, 0 would signal the test's process group, -1 all processes it may
    // signal, and the last two this process and the sleeping child.
    for (const long id : {0L, -1L, long(getpid()), long(sibling)})
        EvalScheme("(cancel-scan-vst-effects " + std::to_string(id) + ")");
    // Signals are delivered before kill returns for a process of our own; a
    // sibling killed would be a zombie now.
    std::string state;
    std::ifstream stat("/proc/" + std::to_string(sibling) + "/stat");
    std::getline(stat, state);
    // In the stat line the state letter follows the program name in parentheses, so searching from
    // the closing one finds the state field.
    EXPECT_EQ(state.find(") Z"), std::string::npos) << state;
    // Signal 0 only asks whether the process exists. It succeeds for a zombie too, which is why
    // the state is read as well.
    EXPECT_EQ(kill(sibling, 0), 0);
    kill(sibling, SIGKILL);
    // Collects the killed child, so that it does not stay behind as a zombie.
    WaitForTool(sibling);
}

// --------------------------------------------------------------------- units

class Units : public PN::Testing::ScratchCacheTest {
protected:
    void SetUp() override
    {
        // The override hides the base fixture's SetUp, which has to be called here before a unit
        // is made.
        ScratchCacheTest::SetUp();
        eq_ = InstalledVST2("/usr/lib/vst/3BandEQ-vst.so");
        if (eq_.empty()) {
            GTEST_SKIP() << "dpf-plugins-vst is not installed";
        }
    }
    std::string eq_;
    TestMainLoopScope loop_;
};

TEST_F(Units, AUnitIsReadyBeforeItIsMadeAndItsStateMovesToAFreshUnit)
{
    // The callback is registered and the counter read within one evaluation, with no pass of the
    // main loop between them. A count of 1 therefore means that it ran during registration.
    EXPECT_EQ(EvalScheme("(define u " + UnitOf(eq_) + ")"
                         "(define ready 0)"
                         "(audio-unit-on-audio-unit-ready u (lambda () (set! ready (+ ready 1))))"
                         "(list (audio-unit-is-loaded u) ready (audio-unit-audio-unit-name u))"),
              "(#t 1 \"3 Band EQ\")");
    // A state of our own: every value given 0.25.
    EvalScheme("(define (quarter preset)"
               "  (string-join (map (lambda (line) (if (string-null? line) line"
               "                       (string-append (car (string-split line #\\tab)) \"\\t0.25\")))"
               "                    (string-split preset #\\newline)) \"\\n\"))"
               "(audio-unit-set-preset u (quarter (audio-unit-get-preset u)))");
    const std::string state = EvalScheme("(audio-unit-get-preset u)");
    // EvalScheme returns the string in written form, where a tab is a backslash and a t. The check
    // proves that the edit reached the unit; otherwise two units in their default state would
    // compare equal below.
    EXPECT_NE(state.find("\\t0.25\\n"), std::string::npos) << state;
    EXPECT_EQ(EvalScheme("(let ((fresh " + UnitOf(eq_) + ")) (audio-unit-set-preset fresh (audio-unit-get-preset u))"
                         " (audio-unit-get-preset fresh))"),
              state);
    // The plug-in has no factory presets, as the count of 0 below shows, yet asking for number 3
    // gives a preset object instead of an error.
    EXPECT_EQ(EvalScheme("(let ((f (audio-unit-get-factory-preset u 3))) (factory-preset-get-preset-name f))"),
              "\"\"");
    EXPECT_EQ(EvalScheme("(list (audio-unit-count-factory-presets u) (audio-unit-can-bypass u) "
                         "(audio-unit-can-do u 2) (audio-unit-can-do u 6))"),
              "(0 #t #t #f)");
}

TEST_F(Units, EveryByteOfAVST3StateSurvives)
{
    // The module keeps its state verbatim; the host hands it over as base64.
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    // With -w0 the output is one line without a newline: 256 bytes become 344 characters that can
    // be compared as they are.
    const ToolResult base64 = RunTool({"base64", "-w0"}, bytes);
    ASSERT_EQ(base64.exitCode, 0);
    // A member component names the effect class, as the scripts make it from a scan's record.
    const std::string unit = "(audio-unit-component-make-audio-unit (audio-unit-component-get-member-component "
                             "(test-component " + Quoted(TinyBundle()) + " \"VST3\") " + Quoted(kTinyRecorder) +
                             " \"Peltrane Tests\" \"Recorder\"))";
    EXPECT_EQ(EvalScheme("(let ((u " + unit + ")) (audio-unit-set-preset u " + Quoted(base64.out) +
                         ") (audio-unit-get-preset u))"),
              Quoted(base64.out));
    // A clone carries it and outlives the released original.
    EXPECT_EQ(EvalScheme("(let* ((u " + unit + ") (ignored (audio-unit-set-preset u " + Quoted(base64.out) +
                         ")) (c (audio-unit-clone-unit u))) (audio-unit-audio-unit-release u)"
                         " (list (audio-unit-is-loaded c) (audio-unit-is-loaded u) (equal? (audio-unit-get-preset c) " +
                         Quoted(base64.out) + ")))"),
              "(#t #f #t)");
}

TEST_F(Units, AReleasedUnitAnswersNeutrallyAndLogsEachQuery)
{
    struct Case {
        const char* query;
        const char* answer;
        int logLines;
    };
    // The last column is the number of error lines expected. Applying the unit as an effect logs
    // none, because it raises an error of its own that the caller can catch.
    const Case cases[] = {
        {"(audio-unit-is-loaded u)", "#f", 0},
        {"(audio-unit-audio-unit-name u)", "\"\"", 1},
        {"(audio-unit-can-do u 2)", "#f", 1},
        {"(audio-unit-latency u)", "0.0", 1},
        {"(audio-unit-tail-time u)", "0.0", 1},
        {"(audio-unit-count-factory-presets u)", "0", 1},
        {"(audio-unit-can-bypass u)", "#t", 1},
        {"(audio-unit-get-preset u)", "\"\"", 1},
        {"(begin (audio-unit-on-audio-unit-ready u (lambda () (set! called #t))) called)", "#f", 0},
        {"(let ((e (error-of (lambda () (audio-unit-effect (test-samples-node 2 100) u #f #f))))) (list (car e) "
         "(cadr e) (cadddr e)))",
         "(error-audio-unit-not-loaded \"audio-unit-effect\" ())", 0},
        {"(let ((e (error-of (lambda () (audio-unit-is-view-resizable u))))) (list (car e) (cadr e) (caddr e)))",
         "(pn-error \"is-view-resizable\" \"is-view-resizable with invalid view\")", 1},
        // The clone of a released unit never becomes ready.
        {"(let ((c (audio-unit-clone-unit u))) (audio-unit-on-audio-unit-ready c (lambda () (set! called #t))) "
         "(list (audio-unit-is-loaded c) called))",
         "(#f #f)", 1},
    };
    // The queries share this one released unit and the flag called, so the flag must still be #f
    // at the last case.
    EvalScheme("(define u " + UnitOf(eq_) + ") (define called #f) (audio-unit-audio-unit-release u)");
    for (const Case& c : cases) {
        // A new capture for each query, so the lines logged by one are not counted for the next.
        LogCapture log;
        EXPECT_EQ(EvalScheme(c.query), c.answer) << c.query;
        EXPECT_EQ(ErrorLines(log, "Using invalid audio unit"), c.logLines) << c.query;
    }
}

TEST_F(Units, TheTimePitchUnitIsAPlaceholderThatFails)
{
    LogCapture log;
    EXPECT_EQ(EvalScheme("(let ((e (error-of time-pitch-unit))) (list (car e) (cadr e) (caddr e)))"),
              "(pn-error \"time-pitch-unit\" \"AudioUnit effects are not supported.\")");
    int warnings = 0;
    for (const auto& [level, line] : log.Lines())
        warnings += level == PN::LogLevel::Warn && line.find("placeholder time_pitch_unit()") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

TEST_F(Units, AHandleEndedOffTheMainThreadLetsItsStateGoOnTheMainThread)
{
    auto* handle = new PN::audio_unit;
    // A weak pointer watches the State without keeping it alive.
    std::weak_ptr<PN::audio_unit::State> state = handle->SharedState();
    // The join makes sure the handle is gone before the checks, so what still holds the State is
    // not the handle.
    std::thread([handle] { delete handle; }).join();
    EXPECT_FALSE(state.expired()) << "held by the call posted to the main thread";
    EXPECT_TRUE(loop_->HasQueuedPass());
    loop_->Settle();
    EXPECT_TRUE(state.expired());

    // On the main thread the State goes with the handle.
    handle = new PN::audio_unit;
    state = handle->SharedState();
    delete handle;
    // No pass of the loop comes between the delete and this check, so the State must have gone at
    // once, not through a posted call.
    EXPECT_TRUE(state.expired());
}

TEST_F(Units, ANodeRendersAsTheNativelyBuiltNode)
{
    EvalScheme("(define u " + UnitOf(eq_) + ")");
    // The error carries the message with its ~s and ~a unfilled and the values in a separate list,
    // so both are checked as they stand.
    EXPECT_EQ(EvalScheme("(let ((e (error-of (lambda () (audio-unit-effect (test-samples-node 6 100) u #f #f))))) "
                         "(list (car e) (cadr e) (caddr e) (cadddr e)))"),
              "(error-audio-unit-channel-count \"audio-unit-effect\" \"Can't apply Audio Unit ~s on ~a channels.\" "
              "(\"3 Band EQ\" 6))");

    struct Case {
        bool first, second;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        const std::string flags = std::string(c.first ? " #t" : " #f") + (c.second ? " #t" : " #f");
        EvalScheme("(define source (test-samples-node 2 20000)) (test-keep-node! source)");
        // Taken out at once, because the effect node made below is kept through the same call,
        // after which KeptNode returns that one.
        const PN::SoundEffectPtr source = KeptNode();
        EvalScheme("(define unit " + UnitOf(eq_) + ") (test-keep-unit! unit)");
        // The native node gets an instance with the unit's very parameter values.
        const PN::PluginInterfacePtr twin(KeptUnit()->Clone());
        EvalScheme("(test-keep-node! (audio-unit-effect source unit" + flags + "))");
        const PN::SoundEffectPtr viaScheme = KeptNode();
        // Scheme passes two flags but the constructor takes three: the two become the first and
        // the last, and the middle one is fixed at false.
        auto native = boost::make_shared<PN::AudioUnitEffect>(source, twin, c.first, false, c.second);
        const auto expected = PN::Testing::Render(native);
        // Without this, two renders that both came out empty would count as equal.
        ASSERT_EQ(expected.size(), 2u) << flags;
        const auto got = PN::Testing::Render(viaScheme);
        // The samples must match exactly, with no tolerance; the largest difference only helps to
        // read a failure.
        EXPECT_EQ(got, expected) << flags << " differs by " << PN::Testing::MaxDifference(got, expected);
    }
}

} // namespace
