/*
 * Downloads a URL into a claimed temporary file on a detached thread and moves that file over the
 * destination on success. Start claims the file and launches Run, which feeds each received block
 * through OnData and reaches the task only through calls posted to the main thread. Those posts
 * hold a weak pointer, so a task that has gone simply misses them. Fail, Finish and Cancel all end
 * in Cleanup, which takes effect once and drops the callbacks, so a late post reports nothing.
 */
#include "Utils/Download.h"

#include "Platform/Curl/CurlTransfer.h"
#include "Utils/DelayedCall.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace PN {

DownloadToFileTask::~DownloadToFileTask() = default;

namespace {

class DownloadToFileTaskCurl;

// What the transfer thread and the main thread share. The thread owns the
// descriptor and the handle, and writes the results before it posts its last call.
struct Transfer {
    std::string url;
    boost::weak_ptr<DownloadToFileTaskCurl> task;
    int fd = -1;
    std::atomic<bool> cancelled{false};
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> expected{-1};
    std::atomic<bool> progressPosted{false};
    bool writeFailed = false;
    bool transferred = false;
    long status = 0;
    std::string error;
};

class DownloadToFileTaskCurl : public DownloadToFileTask,
                               public boost::enable_shared_from_this<DownloadToFileTaskCurl> {
public:
    DownloadToFileTaskCurl(std::string destination, DownloadProgress progress, DownloadCompletion completion)
        : destination_(std::move(destination)), progress_(std::move(progress)), completion_(std::move(completion))
    {
    }

    void Start(const std::string& url);
    void Cancel() override;

private:
    void Fail(const std::string& message);
    void Finish();
    void ReportProgress();
    void Cleanup();
    static void Run(boost::shared_ptr<Transfer> transfer);
    static void Post(const Transfer& t, void (DownloadToFileTaskCurl::*step)());
    static bool OnData(Transfer& t, const CurlTransfer& transfer, const char* data, size_t bytes);

    std::string destination_;
    DownloadProgress progress_;
    DownloadCompletion completion_;
    TempFileCleanerPtr temporary_;
    boost::shared_ptr<Transfer> transfer_;
    boost::shared_ptr<DownloadToFileTaskCurl> self_; // set while the transfer runs
    bool cleanedUp_ = false;
};

void DownloadToFileTaskCurl::Fail(const std::string& message)
{
    DownloadCompletion completion;
    completion.swap(completion_);
    Cleanup();
    if (completion)
        completion(false, message);
}

void DownloadToFileTaskCurl::Start(const std::string& url)
{
    if (!IsHttpURL(url))
        return Fail("Failed creating download request.");
    const std::string folder = ParentPath(destination_);
    if (!folder.empty() && !IsDirectory(folder)) {
        try {
            MakeDir(folder);
        } catch (const std::exception& e) {
            return Fail(std::string("Couldn't make destination folder: ") + e.what());
        }
    }
    // Claimed exclusively: never write through a file or link someone else put
    // there. The transfer writes through a duplicate it closes itself; the
    // claimed descriptor stays with the cleaner for the final flush and rename.
    int fd = -1;
    // A SystemError is swallowed here and a failed fchmod or fcntl leaves fd at -1, so all three
    // end at the check below.
    try {
        temporary_ = ClaimTempSibling(destination_);
        if (fchmod(temporary_->file.FD(), 0600) == 0)
            fd = fcntl(temporary_->file.FD(), F_DUPFD_CLOEXEC, 0);
    } catch (const SystemError&) {
    } catch (const DestinationRefused& e) {
        return Fail(e.what()); // a read-only or hard-linked destination
    }
    if (fd < 0)
        return Fail("Could not create temporary file.");
    transfer_ = boost::make_shared<Transfer>();
    transfer_->url = url;
    transfer_->fd = fd;
    // Weak, because the task owns transfer_ and a strong pointer back would form a cycle.
    transfer_->task = shared_from_this();
    self_ = shared_from_this();
    std::thread(&DownloadToFileTaskCurl::Run, transfer_).detach();
}

void DownloadToFileTaskCurl::Cancel()
{
    if (transfer_)
        transfer_->cancelled = true;
    Cleanup();
}

void DownloadToFileTaskCurl::Cleanup()
{
    if (cleanedUp_)
        return;
    cleanedUp_ = true;
    temporary_.reset(); // deletes the temporary file unless it was moved into place
    progress_.clear();
    completion_.clear();
    if (self_) {
        // Let go only after the call that got us here has returned.
        MainThreadCaller().Call([keep = std::move(self_)] {}, PN_HERE);
    }
}

void DownloadToFileTaskCurl::ReportProgress()
{
    // Lowered before the counters are read: a block that lands after this posts its own report,
    // whereas lowering it afterwards could swallow the last count.
    transfer_->progressPosted = false;
    if (!cleanedUp_ && progress_)
        progress_(transfer_->received.load(), transfer_->expected.load());
}

void DownloadToFileTaskCurl::Finish()
{
    if (cleanedUp_)
        return;
    const Transfer& t = *transfer_;
    const int64_t received = t.received.load();
    const int64_t expected = t.expected.load();
    auto incomplete = [&] {
        return "Download incomplete: got " + std::to_string(received) + " of " + std::to_string(expected) + " bytes.";
    };
    std::string message;
    bool success = false;
    // Tested first because a failed write also makes OnData end the transfer, and the next branch
    // would then blame the connection.
    if (t.writeFailed) {
        message = "Could not write to file.";
    } else if (!t.transferred) {
        // A known length tells more than the library's text: 600 bytes received of 1000 gives
        // "Download incomplete: got 600 of 1000 bytes.", while an unknown length (-1) falls
        // through to t.error.
        if (expected > 0 && received < expected)
            message = incomplete();
        else if (!t.error.empty())
            message = t.error;
        else
            message = "Download failed";
    } else if (t.status < 200 || t.status > 299) {
        // A 404 page can arrive as a complete transfer, so only the status keeps its body from
        // replacing the destination.
        message = "HTTP error: " + std::to_string(t.status);
    } else if (expected > 0 && received < expected) {
        message = incomplete();
    } else if (ReplaceItem(destination_, temporary_)) {
        success = true;
    } else {
        message = "Couldn't move downloaded file.";
    }
    if (!success)
        PN_LOG_WARN << "Download of " << t.url << " failed: " << message;
    // Taken out first because Cleanup clears completion_; calling it last means the task is
    // already cleaned up, and a Cancel from inside the callback finds cleanedUp_ set.
    DownloadCompletion completion;
    completion.swap(completion_);
    Cleanup();
    if (completion)
        completion(success, message);
}

bool DownloadToFileTaskCurl::OnData(Transfer& t, const CurlTransfer& transfer, const char* data, size_t bytes)
{
    // write may take only part of a block: of 16384 bytes it may accept 4096, so done becomes 4096
    // and the next call offers 12288. Zero counts as failure, or the loop could spin forever.
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = write(t.fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            t.writeFailed = true;
            return false; // ends the transfer
        }
        done += static_cast<size_t>(n);
    }
    t.received += static_cast<int64_t>(bytes);
    t.expected = transfer.ExpectedBytes();
    // A report the main thread has not taken yet stands for this block too.
    if (!t.progressPosted.exchange(true))
        Post(t, &DownloadToFileTaskCurl::ReportProgress);
    return true;
}

void DownloadToFileTaskCurl::Post(const Transfer& t, void (DownloadToFileTaskCurl::*step)())
{
    // Copies the weak pointer rather than capturing t, since the Transfer may be gone by the time
    // the call runs.
    MainThreadCaller().Call(
        [task = t.task, step] {
            if (auto alive = task.lock())
                ((*alive).*step)();
        },
        PN_HERE);
}

// Takes its own share of the Transfer, which therefore outlives a task cancelled and destroyed in
// the middle of a block.
void DownloadToFileTaskCurl::Run(boost::shared_ptr<Transfer> transfer)
{
    Transfer& t = *transfer;
    CurlRequest request;
    request.url = t.url;
    request.stop = &t.cancelled;
    CurlTransfer curl(request);
    const CurlTransfer::Outcome outcome =
        curl.Perform([&](const char* data, size_t size) { return OnData(t, curl, data, size); });
    t.transferred = outcome == CurlTransfer::Outcome::completed;
    t.status = curl.Status();
    t.expected = curl.ExpectedBytes();
    t.error = curl.Error();
    // EINVAL and EROFS report a descriptor that cannot be synced, not lost data; other errors fail
    // the download unless it was cancelled.
    if (fdatasync(t.fd) != 0 && errno != EINVAL && errno != EROFS)
        t.writeFailed = t.writeFailed || !t.cancelled;
    if (close(t.fd) != 0 && errno != EINTR)
        t.writeFailed = t.writeFailed || !t.cancelled;
    t.fd = -1;
    // Comes last: Finish reads the plain result fields without a lock, so nothing may write them
    // after this post.
    Post(t, &DownloadToFileTaskCurl::Finish);
}

} // namespace

boost::shared_ptr<DownloadToFileTask> MakeDownloadToFileTask(const std::string& url, const std::string& destination,
                                                             DownloadProgress progress, DownloadCompletion completion)
{
    auto task = boost::make_shared<DownloadToFileTaskCurl>(destination, std::move(progress), std::move(completion));
    // Kept out of the constructor because shared_from_this needs a shared pointer that already
    // owns the object.
    task->Start(url);
    return task;
}

} // namespace PN
