#include "Win/SendArgsIPC.h"

#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"
#include "Win/DocumentLaunch.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <semaphore>
#include <semaphore.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PN {
namespace {

constexpr size_t kTextSize = 4096;
constexpr int kSendAttempts = 40;
constexpr int kLockWaitMs = 1000;

struct SendArgsMemory {
    char text[kTextSize];
    pthread_mutex_t lock; // robust: a holder that dies releases it
};

timespec DeadlineIn(int ms)
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        ++t.tv_sec;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Refuses an object another user owns or others may open.
void CheckPrivate(const struct stat& st, const std::string& what)
{
    if (st.st_uid != getuid() || (st.st_mode & 077) != 0)
        throw WindowsError(what + " is not private to this user", EACCES);
}

void SleepMs(int ms)
{
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

class SendArgsIPC {
public:
    SendArgsIPC()
    {
        memoryName_ = "/" + SendArgsObjectName("PeltraneSendArgsMemory-");
        doorbellName_ = "/" + SendArgsObjectName("PeltraneSendArgsSemWait-");
        OpenLockFile();
        first_ = TryTakeListenerLock();
        if (first_) {
            // Whatever a dead instance left is stale.
            shm_unlink(memoryName_.c_str());
            sem_unlink(doorbellName_.c_str());
        }
        OpenMemory();
        OpenDoorbell();
    }

    ~SendArgsIPC()
    {
        StopListener();
        ForgetObjects();
        if (doorbell_ != SEM_FAILED)
            sem_close(doorbell_);
        if (memory_)
            munmap(memory_, sizeof(SendArgsMemory));
        if (lockFile_ >= 0)
            close(lockFile_);
    }

    bool First() const { return first_; }

    void GiveUpListening()
    {
        StopListener();
        ForgetObjects();
        // Closing the descriptor drops its lock: the next start finds no listener.
        if (lockFile_ >= 0)
            close(lockFile_);
        lockFile_ = -1;
    }

    bool SendArgs(const std::vector<std::string>& arguments)
    {
        const std::string text = EncodeArgumentText(arguments);
        if (text.size() >= kTextSize)
            throw std::runtime_error("SendArgsIPC::SendArgs: str too long");
        {
            Lock lock(*this);
            memcpy(memory_->text, text.c_str(), text.size() + 1);
        }
        Ring();
        // The lock is released while sleeping: a waiting listener would not get it otherwise.
        for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
            {
                Lock lock(*this);
                if (memory_->text[0] == 0)
                    return true;
            }
            SleepMs(100);
        }
        Lock lock(*this);
        if (memory_->text[0] == 0)
            return true;
        memory_->text[0] = 0; // withdrawn: the running instance does not answer
        PN_LOG_WARN << "the running instance did not take the arguments; starting normally";
        return false;
    }

    void StartListener()
    {
        if (listener_)
            return;
        quit_ = false;
        listener_ = std::make_unique<std::thread>([this] {
            Listen();
            listenerDone_.release();
        });
    }

private:
    // The instance that made the objects takes their names away while it still
    // holds the listener's lock: the next first start makes its own anyway, and
    // names left behind would stay in the shared-memory folder until a start of
    // the same display and home came. A start handing over meanwhile finds no
    // block and starts on its own, as it would with a listener that is going.
    void ForgetObjects()
    {
        if (!first_ || lockFile_ < 0)
            return;
        shm_unlink(memoryName_.c_str());
        sem_unlink(doorbellName_.c_str());
    }

    // Holds the block's mutex; a holder that died leaves it to the next taker.
    class Lock {
    public:
        explicit Lock(SendArgsIPC& ipc) : ipc_(ipc)
        {
            // A sender gives up after a few seconds; the listener waits until quit.
            for (int attempt = 0;; ++attempt) {
                const timespec deadline = DeadlineIn(kLockWaitMs);
                const int rc = pthread_mutex_timedlock(&ipc_.memory_->lock, &deadline);
                if (rc == 0)
                    return;
                if (rc == EOWNERDEAD) {
                    pthread_mutex_consistent(&ipc_.memory_->lock);
#if defined(__SANITIZE_THREAD__)
                    // The thread sanitizer's timed-lock wrapper counts only a
                    // return of 0 as taking the mutex; tell it this one did.
                    __tsan_mutex_pre_lock(&ipc_.memory_->lock, __tsan_mutex_try_lock);
                    __tsan_mutex_post_lock(&ipc_.memory_->lock, __tsan_mutex_try_lock, 0);
#endif
                    return;
                }
                if (rc != ETIMEDOUT)
                    throw WindowsError("pthread_mutex_timedlock", rc);
                if (ipc_.quit_ || (!ipc_.listening_ && attempt >= 4))
                    throw WindowsError("pthread_mutex_timedlock", rc);
            }
        }
        ~Lock()
        {
            if (const int rc = pthread_mutex_unlock(&ipc_.memory_->lock); rc != 0)
                PN_LOG_ERROR << "sem_.Post(1) failed in ~LockSem: " << strerror(rc);
        }

    private:
        SendArgsIPC& ipc_;
    };

    void OpenLockFile()
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string folder = runtime && *runtime == '/' ? runtime : "/tmp";
        const std::string path = folder + "/" + SendArgsObjectName("PeltraneSendArgsListener-") + ".lock";
        lockFile_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFile_ < 0)
            throw WindowsError("SendArgsIPC, open " + path);
        struct stat st;
        if (fstat(lockFile_, &st) != 0)
            throw WindowsError("SendArgsIPC, fstat");
        CheckPrivate(st, path);
    }

    bool TryTakeListenerLock()
    {
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(lockFile_, F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno == EAGAIN || errno == EACCES)
            return false;
        throw WindowsError("SendArgsIPC, F_OFD_SETLK");
    }

    void OpenMemory()
    {
        int fd = -1;
        if (first_) {
            fd = shm_open(memoryName_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        } else {
            // The running instance may still be making the objects.
            for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
                fd = shm_open(memoryName_.c_str(), O_RDWR, 0);
                if (fd < 0 && errno == ENOENT)
                    SleepMs(20);
                else
                    break;
            }
        }
        if (fd < 0)
            throw WindowsError("CreateFileMappingA");
        struct stat st;
        if (fstat(fd, &st) != 0) {
            close(fd);
            throw WindowsError("CreateFileMappingA");
        }
        try {
            CheckPrivate(st, memoryName_);
        } catch (...) {
            close(fd);
            throw;
        }
        if (first_ && ftruncate(fd, sizeof(SendArgsMemory)) != 0) {
            close(fd);
            throw WindowsError("CreateFileMappingA");
        }
        // A block still being sized by its maker is not ready yet.
        for (int attempt = 0; attempt < 50 && !first_ && fstat(fd, &st) == 0 &&
                              static_cast<size_t>(st.st_size) < sizeof(SendArgsMemory);
             ++attempt)
            SleepMs(20);
        if (static_cast<size_t>(st.st_size) < sizeof(SendArgsMemory) && !first_) {
            close(fd);
            throw WindowsError("MapViewOfFile", EAGAIN);
        }
        void* view = mmap(nullptr, sizeof(SendArgsMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (view == MAP_FAILED)
            throw WindowsError("MapViewOfFile");
        memory_ = static_cast<SendArgsMemory*>(view);
        if (first_) {
            memset(memory_->text, 0, kTextSize);
            pthread_mutexattr_t attributes;
            pthread_mutexattr_init(&attributes);
            pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
            pthread_mutex_init(&memory_->lock, &attributes);
            pthread_mutexattr_destroy(&attributes);
        }
    }

    void OpenDoorbell()
    {
        if (first_) {
            doorbell_ = sem_open(doorbellName_.c_str(), O_CREAT | O_EXCL, 0600, 1);
        } else {
            // Made a moment after the memory: the running instance may be between the two.
            for (int attempt = 0; attempt < 50; ++attempt) {
                doorbell_ = sem_open(doorbellName_.c_str(), 0);
                if (doorbell_ != SEM_FAILED || errno != ENOENT)
                    break;
                SleepMs(20);
            }
        }
        if (doorbell_ == SEM_FAILED)
            throw WindowsError("CreateSemaphoreA");
        // Named semaphores live as files of the shared-memory folder.
        struct stat st;
        const std::string file = "/dev/shm/sem." + doorbellName_.substr(1);
        if (stat(file.c_str(), &st) == 0)
            CheckPrivate(st, doorbellName_);
    }

    void Ring()
    {
        int count = 0;
        if (sem_getvalue(doorbell_, &count) == 0 && count >= 100)
            return; // listeners check the block anyway
        if (sem_post(doorbell_) != 0)
            throw WindowsError("ReleaseSemaphore");
    }

    void Listen()
    {
        listening_ = true;
        try {
            while (!quit_) {
                {
                    Lock lock(*this);
                    if (quit_)
                        break;
                    if (memory_->text[0] != 0) {
                        const std::string text(memory_->text, strnlen(memory_->text, kTextSize));
                        std::vector<std::string> arguments = DecodeArgumentText(text);
                        MainThreadCaller().Call([arguments] { ReceiveArguments(arguments); });
                        memory_->text[0] = 0;
                    }
                }
                // Unbounded: an idle program must not wake for nothing, and
                // StopListener rings once it has set quit_, so quitting never
                // waits on a ring that does not come.
                if (sem_wait(doorbell_) != 0 && errno != EINTR)
                    throw WindowsError("WaitForSingleObject");
            }
        } catch (const std::exception& e) {
            if (!quit_)
                PN_LOG_ERROR << "the hand-over listener stopped: " << e;
        }
    }

    void StopListener()
    {
        if (!listener_)
            return;
        quit_ = true;
        // The doorbell is shared: a listener of another start on the same
        // objects (one that started on its own while this one did not answer)
        // may take a ring meant for this one, so it rings until this one ends.
        do
            sem_post(doorbell_);
        while (!listenerDone_.try_acquire_for(std::chrono::milliseconds(100)));
        listener_->join();
        listener_.reset();
    }

    std::string memoryName_;
    std::string doorbellName_;
    int lockFile_ = -1;
    bool first_ = false;
    SendArgsMemory* memory_ = nullptr;
    sem_t* doorbell_ = SEM_FAILED;
    std::atomic<bool> quit_{false};
    std::binary_semaphore listenerDone_{0};
    thread_local static bool listening_;
    std::unique_ptr<std::thread> listener_;
};

thread_local bool SendArgsIPC::listening_ = false;

SendArgsIPC* gInstance = nullptr;

} // namespace

std::string SendArgsSessionKey(const char* display, const char* home)
{
    // One X display answers to ":1" and ":1.0" alike: the screen is no part of it.
    std::string place = display ? display : "";
    const size_t colon = place.rfind(':');
    const size_t dot = place.rfind('.');
    if (colon != std::string::npos && dot != std::string::npos && dot > colon &&
        place.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        place.erase(dot);
    std::string folder = home ? home : "";
    if (char* resolved = folder.empty() ? nullptr : realpath(folder.c_str(), nullptr)) {
        folder = resolved;
        free(resolved);
    }
    // FNV-1a: the same in every build, short enough for an object name.
    uint64_t hash = 14695981039346656037ull;
    for (const std::string* part : {&place, &folder}) {
        for (const unsigned char c : *part) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        hash ^= 0xff; // the parts' boundary
        hash *= 1099511628211ull;
    }
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string SendArgsObjectName(const std::string& base)
{
    // A start hands over only to an instance the user sees on the same
    // display and that works in the same home folder.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        display = std::getenv("WAYLAND_DISPLAY");
    const char* home = std::getenv("HOME");
    std::string name = base + std::to_string(getuid()) + "-" + SendArgsSessionKey(display, home);
    if (const char* suffix = std::getenv("PELTRANE_INSTANCE_NAME"); suffix && *suffix) {
        for (const char* c = suffix; *c; ++c)
            if (*c != '/')
                name += *c;
    }
    return name;
}

std::string EncodeArgumentText(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        for (const char c : argument) {
            text += c;
            if (c == ',')
                text += ',';
        }
        text += ',';
    }
    return text;
}

std::vector<std::string> DecodeArgumentText(const std::string& text)
{
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ',') {
            current += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == ',') {
            current += ',';
            ++i;
        } else {
            arguments.push_back(std::move(current));
            current.clear();
        }
    }
    return arguments;
}

void StopListeningForArguments()
{
    if (gInstance)
        gInstance->GiveUpListening();
}

bool SendArgsToRunningInstance(const std::vector<std::string>& arguments)
{
    static bool alreadyCalled = false;
    PN_ASSERT(!alreadyCalled);
    alreadyCalled = true;
    if (!gInstance) {
        gInstance = new SendArgsIPC;
        atexit([] {
            delete gInstance;
            gInstance = nullptr;
        });
    }
    if (!gInstance->First() && gInstance->SendArgs(arguments))
        return true;
    gInstance->StartListener();
    return false;
}

} // namespace PN
