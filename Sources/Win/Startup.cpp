#include "Win/Startup.h"
#include "Utils/StdoutArchive.h"

#include "Corvel/CorvelWin.h"
#include "Engine/WaveViewEngine.h"
#include "OpenGL/GLDriverPreload.h"
#include "Platform/CrashReport/CrashReport.h"
#include "PreviewCache/MappedCacheCache.h"
#include "Utils/CacheFolder.h"
#include "Utils/CrashState.h"
#include "Utils/FileUtils.h"
#include "Utils/GuileUtils/AddGuileImpl.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Gui/MessageBox.h"
#include "Utils/Gui/TextCoverage.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/SentryUtils.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"
#include "Win/Appearance.h"
#include "Win/DocumentLaunch.h"
#include "Win/ProcessEntry.h"
#include "Win/ScriptWindowHooks.h"
#include "Win/SessionFolder.h"
#include "Utils/Version.h"

#include <libguile.h>
#include <uuid/uuid.h>
#include <wx/debug.h>
#include <wx/utils.h>

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace PN {

namespace {

constexpr const char* kVersionText = PN_VERSION_TEXT;
constexpr const char* kSupportMailto = "mailto:support@peltrane.org";

wxAssertHandler_t gPreviousAssertHandler = nullptr;

void InstallWxAssertHook()
{
    gPreviousAssertHandler = wxSetAssertHandler(&LogWxAssert);
}

void OpenSupportMail()
{
    // By argument vector: nothing in the link is read by a shell.
    const pid_t child = fork();
    if (child == 0) {
        execlp("xdg-open", "xdg-open", kSupportMailto, static_cast<char*>(nullptr));
        _exit(127);
    }
}

// Written to a sibling claimed for this run and renamed, so a reader never
// sees part of the identifier.
void PublishText(const std::string&, const std::string& path, const std::string& text)
{
    const TempFileCleanerPtr temp = PN::ClaimTempSibling(path);
    if (fchmod(temp->file.FD(), 0600) != 0)
        throw SystemError("InstallationIdentifier, open");
    PN::WriteFully(temp->file.FD(), text.data(), text.size(), "InstallationIdentifier");
    if (!PN::ReplaceItem(path, temp))
        throw SystemError("InstallationIdentifier, write");
}

[[noreturn]] void RunSmokeTest()
{
    const auto report = PN::CatchGuileErrorsInGuile([] { scm_call_0(PN::LookupSCMValue("smoke-test")); });
    if (report) {
        PN_LOG_ERROR << "smoke-test exception: " << *report;
        exit(1);
    }
    PN::ArchivedOutput() << "Everything OK" << std::endl;
    exit(0);
}

void RunBatchInGuile(const char* scriptName, int argc, char** argv)
{
    RunBatchImpl(scriptName, argc, argv);
}

} // namespace

void LogWxAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                 const wxString& message)
{
    std::ostringstream text;
    text << "wxASSERT failed in " << file.utf8_string() << ":" << line << "\n"
         << "func: " << function.utf8_string() << "\n"
         << "cond: " << condition.utf8_string() << "\n"
         << "msg: " << message.utf8_string();
    PN_LOG_ERROR << text.str();
    if (gPreviousAssertHandler)
        gPreviousAssertHandler(file, line, function, condition, message);
}

bool SentryBeforeSend(PN::CrashReport::Event& event)
{
    if (event.level != "fatal")
        return true;
    const auto tag = event.tags.find("crash_state_file");
    if (tag == event.tags.end() || tag->second.empty())
        return true;
    const std::string name = tag->second;
    const std::string trace = PN::ReadLogFile(name);
    if (!trace.empty())
        event.tags["crash_state_trace"] = trace;
    PN::DeleteLogFile(name);
    return true;
}

void RunBatchImpl(const char* scriptName, int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    SCM list = SCM_EOL;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        list = scm_cons(scm_from_utf8_string(it->c_str()), list);
    const SCM reply = PN::CallGuile<SCM>("run-batch-script", std::string(scriptName), list);
    exit(scm_is_true(reply) ? 0 : 1); // #nil counts as false too
}

namespace {
// Overview trees leave memory for this store as sounds are rendered; without
// it they stay on the heap, which costs memory but nothing else.
void InitOverviewStore()
{
    try {
        PN::InitRunMappedCacheCache(PN::CacheFolder());
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Overviews stay in memory: " << e;
    }
}
} // namespace

namespace {
// Joins the thread it holds however the scope is left.
struct JoinedThread {
    std::thread thread;
    ~JoinedThread()
    {
        if (thread.joinable())
            thread.join();
    }
};
} // namespace

void InitializePN()
{
    PN::InstallCrashStateFile(false);
    // The files ended runs left in the log folder and the overview stores of
    // runs that were killed go first (removals the disk may make us wait for,
    // tens of ms each where it discards what they held), then the store waits
    // for its thread to start: on a thread of their own beside the crash
    // reporter's start, the toolkit's theme and the menu scripts, which use
    // neither. Done before this returns, so before the first document or script.
    JoinedThread store{std::thread([] {
        try {
            PN::CleanEndedRunsCrashStateFiles();
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "Files of ended runs stay in the log folder: " << e;
        }
        InitOverviewStore();
    })};
    if (PN::ConsoleFlag()) {
        PN::ArchivedOutput() << "Running in console, don't init Sentry." << std::endl;
        InstallWxAssertHook();
    } else {
        PN::CrashReport::Options options;
        options.release = std::string("Peltrane-Linux@") + kVersionText;
        options.databasePath = AppSupportFolder() + "/Peltrane/Sentry";
        options.dsn = PN::CrashReportDSN();
        options.beforeSend = &SentryBeforeSend;
        options.environment = "production";
        options.maxBreadcrumbs = 300;
        const std::string crashState = PN::CrashStateFilePath();
        if (!crashState.empty())
            options.attachments.push_back(crashState);
        // Before Init, so that Init renders the record a fatal signal leaves.
        PN::CrashReport::InstallFatalSignalHandler();
        if (!PN::CrashReport::Init(std::move(options))) {
            PN::ArchivedOutput() << "Failed initializing sentry." << std::endl;
        } else {
            PN::ArchivedOutput() << "Sentry initialized successfully." << std::endl;
            PN::CrashReport::SetUserId(PN::InstallationIdentifier());
            PN::SetLogSink(&PN::LogToStderrAndCrashReporter);
            atexit([] { PN::CrashReport::Close(); });
            InstallWxAssertHook();
            PN_LOG_INFO << "Application starting";
        }
    }
    PN::SetCrashStateFileTag(PN::CrashStateFileName());
    // Drag exports go into this run's session folder, which the scripts make.
    WaveViewEngine::SetSessionFolderSource(+[]() -> std::string { return PN::SessionFolder(); });
    if (auto report = PN::LoadSchemeModuleCatching("make-menu")) {
        store.thread.join();
        PN::ShowInitializationError(*report);
    }
}

namespace {

// Gives a script run a session folder of its own for its cache files, removed
// at exit with everything in it, and first removes the folders killed runs
// left, as the GUI's launch does. Made before the overview store, whose file
// goes into the cache folder too.
void MakeScriptRunSession()
{
    try {
        PN::CreateSessionFolder(nullptr, false);
        PN::SetCacheFolder(PN::SessionFolder());
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "No session folder, cache files go to the temporary folder: " << e;
        return;
    }
    try {
        for (const std::string& dead : PN::DeadSessionFolders())
            PN::DeleteSessionFolder(dead);
    } catch (const std::exception& e) {
        PN_LOG_WARN << "Folders of earlier runs stay: " << e;
    }
}

bool gToolkitGLDisabled = false;
bool gToolkitBridgeDisabled = false;

// A save killed after its temporary file got a name leaves that file until a
// later save into the same folder; the record it left in the user's folder
// lets this start remove it. Saves from here on keep such records.
void TidyAfterKilledSaves()
{
    try {
        PN::TrackPendingSaves(AppSupportFolder() + "/Peltrane/PendingSaves");
    } catch (const std::exception& e) {
        PN_LOG_WARN << "Saves keep no records: " << e;
    }
}

} // namespace

// Such a run never reaches the launch script that makes the GUI's session
// folder, and it ends by exit(), which skips the destructors that delete cache
// files one by one.
bool RunsAScriptOnly(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        for (const char* option : {"--smoke-test", "--script", "--run-batch"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

void PrepareToolkitForScriptRun()
{
    // GTK opens OpenGL when it connects to the display, to choose visuals for
    // its own GL areas, which the program never uses (its views make their GL
    // contexts through GLX): with software GL that is the driver and its
    // compiler, some 50 MB, and a third of a script run's start. A script run
    // shows no window, so nothing else opens GL. A user's own setting stays.
    if (!std::getenv("GDK_GL")) {
        setenv("GDK_GL", "disable", 1);
        gToolkitGLDisabled = true;
    }
    // Nor does it need the accessibility bridge, which GTK starts when it
    // initialises: it asks for the session bus and, where none runs (a
    // server, a display of a test's own), forks to launch one.
    if (!std::getenv("NO_AT_BRIDGE")) {
        setenv("NO_AT_BRIDGE", "1", 1);
        gToolkitBridgeDisabled = true;
    }
}

namespace {

// The environment the scripts and their child processes see is the one given.
void RestoreToolkitEnvironment()
{
    if (gToolkitGLDisabled) {
        unsetenv("GDK_GL");
        gToolkitGLDisabled = false;
    }
    if (gToolkitBridgeDisabled) {
        unsetenv("NO_AT_BRIDGE");
        gToolkitBridgeDisabled = false;
    }
}

} // namespace

void DeferToolkitForScriptRun()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return;
    DeferToolkitStart(&PrepareToolkitForScriptRun, [] {
        RestoreToolkitEnvironment();
        // The window's parts of the start, which a run without windows skips.
        PN::InstallAppearanceTracking(true);
        PN::InstallScriptWindowHooks();
    });
}

int InnerMain(void*, int argc, char** argv)
{
    RestoreToolkitEnvironment();
    const bool scriptRun = RunsAScriptOnly(argc, argv);
    if (!scriptRun) {
        StartReadingFontConfiguration();
        PN::StartPreparingGLDisplay();
    }
    TidyAfterKilledSaves();
    if (scriptRun)
        MakeScriptRunSession();
    // The theme's first read is the toolkit's largest start-up cost: it goes
    // on while a window run's boot thread still defines the procedures. A
    // script run's tracking comes with its toolkit, if it ever starts one
    // (DeferToolkitForScriptRun).
    if (!scriptRun) {
        PN::InstallAppearanceTracking(false);
        PN::InstallScriptWindowHooks();
    }
    PN::WithGuile([] { InitializePN(); });
    if (scriptRun)
        PN::ResumeCollection();
    else
        PN::ResumeCollectionOnceIdle();
    if (argc < 1)
        return PN::WinDocumentInit();
    bool quit = false;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smoke-test") {
            PN::WithGuile([] { RunSmokeTest(); });
        } else if (argument == "--script") {
            if (i + 1 < argc) {
                const std::string path = argv[++i];
                // A file that fails must not end as a success. The scripts run
                // it and say what failed in one line; without them it is loaded
                // whole and the interpreter's report is printed.
                bool ran = false;
                const auto report = PN::CatchGuileErrorsInGuile([&] {
                    if (scm_is_true(scm_defined_p(scm_from_utf8_symbol("run-script-file"), SCM_UNDEFINED)))
                        ran = PN::CallGuile<bool>("run-script-file", path);
                    else {
                        PN::LoadSchemeFile(path);
                        ran = true;
                    }
                });
                if (report)
                    std::cerr << "loading " << path << " failed: " << *report << std::endl;
                if (report || !ran)
                    exit(1);
                quit = true;
            }
        } else if (argument == "--run-batch") {
            if (i + 1 < argc) {
                PN::StringArgsCall call{&RunBatchInGuile, argv[i + 1], argc - i - 2, argv + i + 2};
                scm_with_guile(&PN::StringArgsCallThunk, &call);
                exit(1); // not reached: the batch ends the process
            }
            std::cerr << "script name not specified" << std::endl;
            exit(2);
        }
    }
    if (quit) {
        PN::ArchivedOutput() << "should quit" << std::endl;
        exit(0);
    }
    StartToolkitIfDeferred();
    return PN::WinDocumentInit();
}

std::string VersionText() { return kVersionText; }

std::string CrashReportDSN()
{
    const char* dsn = std::getenv("PELTRANE_SENTRY_DSN");
    return dsn ? dsn : "";
}

std::string InstallationIdentifier()
{
    // Made by this process and maybe still on its way to the disk.
    static std::string made;
    if (!made.empty())
        return made;
    const std::string path = AppSupportFolder() + "/Peltrane/InstallationID";
    {
        std::ifstream in(path);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        }
    }
    uuid_t uuid;
    uuid_generate(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    const std::string folder = AppSupportFolder() + "/Peltrane";
    if (!std::filesystem::is_directory(folder))
        MakeDir(folder);
    // The durable write waits on the disk for longer than a short script
    // runs: it goes on beside the run, and the process ends only after it.
    static std::thread writer;
    static std::exception_ptr failure;
    if (!writer.joinable()) {
        writer = std::thread([folder, path, id = std::string(text)] {
            try {
                PublishText(folder, path, id);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        atexit([] {
            writer.join();
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    PN_LOG_ERROR << "the installation identifier was not kept: " << e;
                }
            }
        });
    }
    made = text;
    return made;
}

std::string LocalDateText()
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string PreferencesBackupPath(const std::string& preferencesPath)
{
    return UniquePath(preferencesPath + " " + LocalDateText());
}

void ShowResetFailedBox(const std::string& message)
{
    if (ShowMessageBox("Preferences Not Reinitialized", message, {"Quit", "Email Support"}, MessageBoxIcon::Error) ==
        1)
        OpenSupportMail();
}

void ShowResetDoneBox()
{
    ShowMessageBox("Preferences Reinitialized",
                   "The preferences have been reset. Please quit Peltrane and try launching it again.", {"Quit"},
                   MessageBoxIcon::Information);
}

void ShowInitializationError(const std::string& errorText)
{
    PN_LOG_FATAL << "Error initializing Peltrane:\n" << errorText;
    StartToolkitIfDeferred();
    const int choice =
        ShowMessageBox("Peltrane Initialization Failed",
                       "Peltrane couldn't start properly. Resetting the preferences may fix the issue; a backup "
                       "will be kept. If the problem persists or you need help restoring your old settings, you "
                       "can contact Peltrane support.",
                       {"Quit", "Reset Preferences", "Email Support"}, MessageBoxIcon::Error);
    if (choice == 2) {
        OpenSupportMail();
    } else if (choice == 1) {
        const std::string preferences = PreferencesFolder();
        const std::string backup = PreferencesBackupPath(preferences);
        if (!IsRegularFile(preferences)) {
            ShowResetFailedBox("No preferences file was found to reset. If the issue persists, please contact "
                               "Peltrane support.");
        } else {
            try {
                if (!ReplaceItem(backup, MakeTempFileCleaner(preferences, false)))
                    throw std::runtime_error("moving the preferences file failed");
                ShowResetDoneBox();
            } catch (const std::exception& e) {
                PN_LOG_ERROR << "resetting the preferences failed: " << e;
                ShowResetFailedBox("The preferences could not be reset. You may contact Peltrane support for "
                                   "assistance.");
            }
        }
    }
    exit(1);
}

} // namespace PN
