// Folders and sessions, and facts about the program and the machine.

#include "SchemeFunctions/ServiceProcedures.h"

#include "Utils/CacheFolder.h"
#include "Utils/Clock.h"
#include "Utils/FileUtils.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Win/SessionFolder.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

// Taken when the program's static state is set up, before main.
const double gLaunchTime = NowSeconds();

std::string preferences_file() { return PreferencesFolder(); }
std::string preferences_folder() { return AppSupportFolder(); }
std::string application_support_folder() { return AppSupportFolder(); }

// A base folder that cannot hold sessions (a file, no permission) falls back
// to the default location; only a failure there reaches the scripts.
bool InitSessionFolder(const char* base)
{
    // A run has one session folder: a script run got its own at start.
    if (HasSessionFolder()) {
        SetCacheFolder(SessionFolder());
        return true;
    }
    bool atFirstAttempt = true;
    try {
        CreateSessionFolder(base);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Failed creating session folder: " << e;
        PN_LOG_INFO << "Falling back to startup disk.";
        CreateSessionFolder(nullptr);
        atFirstAttempt = false;
    }
    SetCacheFolder(SessionFolder());
    return atFirstAttempt;
}

bool init_session_folder_default() { return InitSessionFolder(nullptr); }
bool init_session_folder_in(const char* base) { return InitSessionFolder(base); }

std::string session_folder() { return SessionFolder(); }
std::vector<std::string> dead_session_folders() { return DeadSessionFolders(); }

std::string RealPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
    return real ? std::string(real.get()) : std::string();
}

// A whole folder tree goes, so the path must be one the session service itself
// lists as dead in this run's sessions root: never this run's folder, a live
// run's, a link, another user's, or anything outside the root.
std::string DeadSessionFolderFor(const std::string& given)
{
    const std::string refusal = "Not a dead session folder of this user's sessions: " + given;
    if (!HasSessionFolder())
        throw std::runtime_error(refusal);
    const std::string wanted = RealPath(given);
    const std::string root = RealPath(ParentPath(SessionFolder()));
    if (wanted.empty() || root.empty())
        throw std::runtime_error(refusal);
    for (const std::string& dead : DeadSessionFolders()) {
        struct stat st {};
        if (lstat(dead.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
            continue;
        const std::string real = RealPath(dead);
        if (real == wanted && ParentPath(real) == root)
            return real;
    }
    throw std::runtime_error(refusal);
}

void delete_session_folder(const char* folder) { DeleteSessionFolder(DeadSessionFolderFor(folder)); }

std::string resources_path() { return ProgramDirectory(); }
std::string scm_path() { return ScmDirectory(); }
std::string host_architecture() { return ProcessorArchitecture(); }
std::string process_architecture() { return BuildArchitecture(); }
double time_since_launch() { return NowSeconds() - gLaunchTime; }

void flush_stdout()
{
    std::cout.flush();
    fflush(stdout);
}

} // namespace

void RegisterFolderSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("preferences-file", preferences_file),
        PN_SCHEME_PROCEDURE("preferences-folder", preferences_folder),
        PN_SCHEME_PROCEDURE("application-support-folder", application_support_folder),
        PN_SCHEME_DISPATCHER("init-session-folder", "init_session_folder", init_session_folder_default,
                             init_session_folder_in),
        PN_SCHEME_PROCEDURE("session-folder", session_folder),
        PN_SCHEME_PROCEDURE("dead-session-folders", dead_session_folders),
        PN_SCHEME_PROCEDURE("delete-session-folder", delete_session_folder),
        PN_SCHEME_PROCEDURE("resources-path", resources_path),
        PN_SCHEME_PROCEDURE("scm-path", scm_path),
        PN_SCHEME_PROCEDURE("flush-stdout", flush_stdout),
        PN_SCHEME_PROCEDURE("host-architecture", host_architecture),
        PN_SCHEME_PROCEDURE("process-architecture", process_architecture),
        PN_SCHEME_PROCEDURE("time-since-launch", time_since_launch),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
