/*
 * Checks the life of a session folder: made complete and locked, listed once its process is dead,
 * and removed at exit or on request. A folder's state depends on which process holds its lock, so
 * the tests fork other runs that make sessions under a shared base, then kill them or keep them
 * alive. The test process makes its own session beside them and compares the listing and the names
 * left on disk. Checks that need an exit hook or another user run in a child, which reports the
 * failed step by its exit code.
 */
#include "Win/SessionFolder.h"

#include "Support/Diagnostics.h"
#include "Support/Pattern.h"
#include "Utils/FileUtils.h"
#include "Utils/StdoutArchive.h"
#include "Utils/SystemError.h"
#include "Utils/Version.h"

#include <csignal>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

using PNTest::RunInChild;
using PNTest::ScratchFolder;

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Lists one level only, files and folders alike, and throws if the folder does not exist.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Whether another process can take a shared lock on byte 0: python's lockf
// uses classic record locks, which conflict with the session's lock.
bool LockableByAnotherProcess(const std::string& lockFile)
{
    // A separate process is needed because classic record locks never conflict within one process.
    // A file that cannot be opened also gives false, so false means "locked" only when the file
    // exists.
    return PNTest::RunTool({"/usr/bin/python3", "-c",
                        "import fcntl, sys\n"
                        "f = open(sys.argv[1], 'r')\n"
                        "fcntl.lockf(f, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, 0)\n",
                        lockFile}).exitCode == 0;
}

// A run of the program in another process: it makes its session folder under
// `base`, tells its path, and lives until killed (or ends cleanly when asked).
class OtherRun {
public:
    // Returns only when the child has closed its end of the pipe, which it does after making its
    // session, so the folder is in place once the object exists.
    explicit OtherRun(const std::string& base)
    {
        int channel[2];
        EXPECT_EQ(pipe(channel), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(channel[0]);
            PN::CreateSessionFolder(base.c_str());
            const std::string& folder = PN::SessionFolder();
            ssize_t n = write(channel[1], folder.data(), folder.size());
            (void)n;
            close(channel[1]);
            // The child stays here to hold its lock and never returns into the test runner; the
            // loop resumes the wait if a handled signal interrupts it.
            for (;;)
                pause();
        }
        // Without this the parent would hold a writing end itself, and the read loop below would
        // never see the end of the data.
        close(channel[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
            folder_.append(buffer, static_cast<size_t>(n));
        close(channel[0]);
    }
    ~OtherRun() { Kill(); }
    // Dies without its exit hook: the folder stays, its lock goes.
    void Kill()
    {
        // Waiting for the killed child ensures its lock is gone when Kill returns. Resetting the
        // pid makes the destructor's second call harmless.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const std::string& Folder() const { return folder_; }

private:
    pid_t pid_ = -1;
    std::string folder_;
};

} // namespace

TEST(SessionFolder, CreatedLockedUnderThePerUserFolderAndRemovedAtExit)
{
    ScratchFolder dir;
    PNTest::ScopedEnv data("XDG_DATA_HOME", dir / "data");
    std::string folder;
    // The body must return normally on success: _exit, used for the failures, skips the exit hook
    // whose work is checked afterwards.
    ASSERT_EQ(RunInChild([&] {
                  PN::SetArchiveStdout(true);
                  PN::CreateSessionFolder(nullptr);
                  const std::string made = PN::SessionFolder();
                  if (!PNTest::Matches(made, dir / "data/Peltrane/Sessions/Session\\.[A-Za-z0-9]{6}"))
                      _exit(2);
                  if (LockableByAnotherProcess(made + "/lock"))
                      _exit(3);
                  // Standard output now goes into the folder, after the banner.
                  const std::string archive = PNTest::ReadFile(made + "/stdout.txt");
                  // rfind with position 0 tests for a prefix, so the banner must be the very first
                  // line.
                  if (archive.rfind("Peltrane " PN_VERSION_TEXT "\n", 0) != 0)
                      _exit(4);
                  if (Names(dir / "data/Peltrane") != std::set<std::string>{"Log", "Sessions"})
                      _exit(5); // nothing staged is left beside the sessions
                  // The preferences path is given although the folder does not exist yet, as the
                  // exact set of names above shows.
                  if (PN::PreferencesFolder() != dir / "data/Peltrane/Preferences")
                      _exit(6);
              }),
              0);
    // Names throws on a missing folder, so the Sessions folder itself must outlive the session.
    EXPECT_TRUE(Names(dir / "data/Peltrane/Sessions").empty()) << "the exit hook removes the folder";
}

TEST(SessionFolder, BaseFolderGetsAPeltraneSessionsFolder)
{
    ScratchFolder dir;
    ASSERT_EQ(RunInChild([&] {
                  PN::CreateSessionFolder(dir.Path().c_str());
                  if (PN::ParentPath(PN::SessionFolder()) != dir / "Peltrane Sessions")
                      _exit(2);
                  _exit(0); // no exit hook: the folder stays to be looked at
              }),
              0);
    const auto sessions = Names(dir / "Peltrane Sessions");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(Exists(dir / ("Peltrane Sessions/" + *sessions.begin() + "/lock")));
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"Peltrane Sessions"});

    // A base folder that does not exist is an error and is not created on the way.
    const std::string missing = dir / "missing";
    EXPECT_THROW(PN::CreateSessionFolder(missing.c_str()), PN::SystemError);
    EXPECT_FALSE(Exists(missing));
}

TEST(SessionFolder, DeadLiveAndHalfMadeSessionsAreListedOrRemoved)
{
    ScratchFolder base;
    const std::string root = base / "Peltrane Sessions";
    OtherRun live(base.Path());
    OtherRun deadA(base.Path()), deadB(base.Path()), deadOld(base.Path()), finished(base.Path());
    // Killed before the listing, so these three leave unlocked folders without a "finished"
    // marker; live and finished keep their processes.
    for (OtherRun* run : {&deadA, &deadB, &deadOld})
        run->Kill();
    PNTest::WriteFile(finished.Folder() + "/finished", ""); // its process still holds the lock
    std::filesystem::create_directory(root + "/half-made");  // no lock, no marker
    PNTest::WriteFile(root + "/half-made/stdout.txt", "");
    PNTest::WriteFile(root + "/notes.txt", "an ordinary file");

    PN::CreateSessionFolder(base.Path().c_str());
    const std::string own = PN::SessionFolder();
    const time_t now = time(nullptr);
    // Two hours old against one hour for the other two, so this folder must come first in the
    // list.
    PNTest::SetModificationTime(deadOld.Folder(), now - 7200);
    for (OtherRun* run : {&deadA, &deadB}) // same time: byte order of the paths decides
        PNTest::SetModificationTime(run->Folder(), now - 3600);

    std::vector<std::string> expected{deadOld.Folder()};
    // minmax returns references; they stay valid because Folder() returns a reference to a string
    // held by each run.
    auto [first, second] = std::minmax(deadA.Folder(), deadB.Folder());
    expected.push_back(first);
    expected.push_back(second);
    EXPECT_EQ(PN::DeadSessionFolders(), expected);

    std::set<std::string> left;
    for (const auto& name : Names(root))
        left.insert(root + "/" + name);
    // The half-made and the finished folder are gone, the latter despite its held lock, while the
    // dead sessions are only listed and the ordinary file is left alone.
    EXPECT_EQ(left, (std::set<std::string>{live.Folder(), own, deadA.Folder(), deadB.Folder(), deadOld.Folder(),
                                           root + "/notes.txt"}));
    EXPECT_FALSE(LockableByAnotherProcess(live.Folder() + "/lock"));
    // Asked after the listing, so this also shows that listing keeps no lock on a dead session.
    EXPECT_TRUE(LockableByAnotherProcess(deadA.Folder() + "/lock"));

    PN::DeleteSessionFolder(deadOld.Folder());
    EXPECT_FALSE(Exists(deadOld.Folder()));
    EXPECT_EQ(PN::DeadSessionFolders().size(), 2u);
}

TEST(SessionFolder, OnlyOwnSessionMeansAnEmptyList)
{
    ScratchFolder base;
    PN::CreateSessionFolder(base.Path().c_str());
    EXPECT_TRUE(PN::DeadSessionFolders().empty());
    EXPECT_TRUE(Exists(PN::SessionFolder() + "/lock"));
}

TEST(SessionFolder, FolderThatCannotBeRemovedIsMarkedFinished)
{
    ScratchFolder base;
    // Lets the unprivileged user taken on in the child create the session here.
    chmod(base.Path().c_str(), 0777);
    const std::string session = base / "Session.stuck";
    // An unprivileged run cannot empty a read-only subfolder; root would.
    ASSERT_EQ(RunInChild([&] {
                  // The group is changed first, since after setuid the process no longer has the
                  // right to change it.
                  if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                      _exit(2);
                  std::filesystem::create_directories(session + "/readonly");
                  PNTest::WriteFile(session + "/readonly/cache", "data");
                  chmod((session + "/readonly").c_str(), 0555);
                  PN::DeleteSessionFolder(session);
              }),
              0);
    EXPECT_TRUE(Exists(session + "/finished"));
    EXPECT_TRUE(Exists(session + "/readonly/cache"));
    // Gives back write permission so that the subfolder can be emptied again.
    chmod((session + "/readonly").c_str(), 0755);
}

TEST(SessionFolder, EntersTheRootOnlyWhenComplete)
{
    // A listing that ran between the folder's creation and its lock would take
    // a live session for a half-made one and delete it. The folder therefore
    // only ever appears in the root by a rename of a locked folder.
    ScratchFolder base;
    const std::string root = base / "Peltrane Sessions";
    // Made beforehand because a watch can only be put on an existing folder.
    std::filesystem::create_directory(root);
    // Non-blocking, so the read loop ends with an error once the queue is empty instead of waiting
    // for more events.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, root.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    OtherRun run(base.Path());

    std::vector<std::pair<uint32_t, std::string>> events;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(watch, buffer, sizeof buffer)) > 0)
        for (char* at = buffer; at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            // The mask drops the IN_ISDIR bit that comes with events about folders, so the
            // comparison with IN_MOVED_TO can be exact.
            events.emplace_back(event->mask & (IN_CREATE | IN_MOVED_TO), event->len ? event->name : "");
            // Records vary in size: the fixed header is followed by len bytes of padded name.
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    // Making the folder directly in the root would have queued an IN_CREATE event; one rename
    // gives one IN_MOVED_TO.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, static_cast<uint32_t>(IN_MOVED_TO));
    EXPECT_EQ(root + "/" + events[0].second, run.Folder());
    EXPECT_FALSE(LockableByAnotherProcess(run.Folder() + "/lock"));
}
