#include "Utils/StdoutArchive.h"

#include "Utils/DirectoryIterator.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/LogFolder.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"
#include "Utils/Version.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

bool archiveStdout = false;
std::string stdoutPath;

// Passes every character of std::cout and std::cerr to the C stream stdout, so
// that the C++ streams, printf and the logger (which writes to stderr, the same
// file) reach the archive in the order they were flushed. No buffer of its own.
class StdoutStreambuf : public std::streambuf {
protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        fputc(c, stdout);
        return c;
    }
    int sync() override { return fflush(stdout) == 0 ? 0 : -1; }
};

// Never destroyed: objects destroyed during exit may still write to std::cout.
StdoutStreambuf* streambuf = nullptr;

// The archive copied into the log folder when it cannot be linked there.
std::string copiedFrom, copiedTo;

void CopyArchive(const std::string& from, const std::string& to)
{
    try {
        FDHandle in(from.c_str(), O_RDONLY | O_CLOEXEC);
        const TempFileCleanerPtr temporary = ClaimTempSibling(to);
        CopyFileContents(in.FD(), temporary->file.FD(), from);
        if (ReplaceItem(to, temporary))
            return;
        std::cout << "Couldn't copy stdout.txt: " << strerror(errno) << std::endl;
    } catch (const std::exception& e) {
        std::cout << "Couldn't copy stdout.txt: " << e.what() << std::endl;
    }
}

void RefreshCopiedArchive()
{
    fflush(stdout);
    fflush(stderr);
    if (!copiedTo.empty())
        CopyArchive(copiedFrom, copiedTo);
}

} // namespace

void SetArchiveStdout(bool archive)
{
    archiveStdout = archive;
}

bool ArchiveStdout()
{
    return archiveStdout;
}

const std::string& StdoutArchivePath()
{
    return stdoutPath;
}

void RedirectStdoutToArchive(const std::string& sessionFolder, const std::string& versionText)
{
    const std::string path = sessionFolder + "/stdout.txt";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Keep the streams we have: losing them would lose every later line.
        PN_LOG_ERROR << "Couldn't open the output archive " << path << ": " << strerror(errno);
        return;
    }
    std::cout.flush();
    std::cerr.flush();
    fflush(stdout);
    fflush(stderr);
    // The C streams keep writing to descriptors 1 and 2, which now name the file.
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    stdoutPath = path;

    if (!streambuf)
        streambuf = new StdoutStreambuf;
    std::cout.rdbuf(streambuf);
    std::cerr.rdbuf(streambuf);
    std::cout.clear();
    std::cerr.clear();

    PrintVersionBanner(versionText);
    LinkStdoutToArchive(path);
}

void PrintVersionBanner(const std::string& versionText)
{
    std::cout << "Peltrane" << ' ' << PN_VERSION_TEXT << std::endl;
    std::cout << versionText << std::endl;
    std::cout << std::endl;
}

void LinkStdoutToArchive(const std::string& path)
{
    std::string folder = LogFolderPath();
    try {
        MakeLogFolder();
    } catch (const std::exception&) {
        // Normally there already; linking below reports what matters.
    }
    char timeText[256];
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    if (strftime(timeText, sizeof timeText, "%Y-%m-%dT%H-%M-%SZ", &utc) == 0) {
        std::cout << "LinkStdoutToArchive, strftime failed." << std::endl;
        return;
    }
    // Two runs started within one second each keep their own archive.
    const std::string name = UniquePath(folder + "/stdout " + timeText + ".txt");
    if (link(path.c_str(), name.c_str()) != 0) {
        if (errno == EXDEV || errno == EPERM || errno == EMLINK) {
            // Another file system (or one without hard links): a copy now, and a
            // fresh copy at exit so that the archive holds the whole run.
            CopyArchive(path, name);
            if (copiedTo.empty())
                atexit(RefreshCopiedArchive);
            copiedFrom = path;
            copiedTo = name;
        } else {
            std::cout << "Couldn't link stdout.txt: " << WindowsError("link").what() << std::endl;
        }
    }
    PruneStdoutArchives(folder);
}

void PruneStdoutArchives(const std::string& folder)
{
    std::map<time_t, std::string> archives;
    DirectoryIterator it(folder);
    std::string path;
    bool isDirectory = false;
    while (it.Next(path, isDirectory)) {
        if (PathFileName(path).rfind("stdout", 0) != 0)
            continue;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            continue;
        archives[st.st_mtime] = path; // equal times: the later listed stays
    }
    if (archives.size() <= 10)
        return;
    for (int i = 0; i < 10; ++i)
        archives.erase(std::prev(archives.end()));
    const time_t weekAgo = time(nullptr) - 604800;
    archives.erase(archives.lower_bound(weekAgo), archives.end());
    for (const auto& [time, file] : archives) {
        if (unlink(file.c_str()) != 0)
            std::cout << "Couldn't unlink old stdout file: " << SystemError("unlink").what() << std::endl;
    }
}

} // namespace PN
