#include "Utils/Download.h"

#include "Platform/Curl/Curl.h"
#include "Utils/DelayedCall.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"
#include "Utils/Version.h"

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace PN {

DownloadToFileTask::~DownloadToFileTask() = default;

namespace {

const char kProtocols[] = "http,https";

class DownloadToFileTaskCurl;

// What the transfer thread and the main thread share. The thread owns the
// descriptor and the handle, and writes the results before it posts its last call.
struct Transfer {
    std::string url;
    boost::weak_ptr<DownloadToFileTaskCurl> task;
    CURL* curl = nullptr;
    int fd = -1;
    std::atomic<bool> cancelled{false};
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> expected{-1};
    std::atomic<bool> progressPosted{false};
    bool writeFailed = false;
    CURLcode result = CURLE_OK;
    long status = 0;
    char error[CURL_ERROR_SIZE] = {};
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
    static size_t OnData(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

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
    if (t.writeFailed) {
        message = "Could not write to file.";
    } else if (t.result != CURLE_OK) {
        if (expected > 0 && received < expected)
            message = incomplete();
        else if (t.error[0])
            message = t.error;
        else
            message = "Download failed";
    } else if (t.status < 200 || t.status > 299) {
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
    DownloadCompletion completion;
    completion.swap(completion_);
    Cleanup();
    if (completion)
        completion(success, message);
}

size_t DownloadToFileTaskCurl::OnData(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t.cancelled)
        return 0;
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = write(t.fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            t.writeFailed = true;
            return 0; // ends the transfer
        }
        done += static_cast<size_t>(n);
    }
    t.received += static_cast<int64_t>(bytes);
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        t.expected = length;
    // A report the main thread has not taken yet stands for this block too.
    if (!t.progressPosted.exchange(true))
        Post(t, &DownloadToFileTaskCurl::ReportProgress);
    return bytes;
}

int DownloadToFileTaskCurl::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->cancelled ? 1 : 0;
}

void DownloadToFileTaskCurl::Post(const Transfer& t, void (DownloadToFileTaskCurl::*step)())
{
    MainThreadCaller().Call(
        [task = t.task, step] {
            if (auto alive = task.lock())
                ((*alive).*step)();
        },
        PN_HERE);
}

void DownloadToFileTaskCurl::Run(boost::shared_ptr<Transfer> transfer)
{
    Transfer& t = *transfer;
    CURL* curl = curl_easy_init();
    t.curl = curl;
    if (!curl) {
        t.result = CURLE_FAILED_INIT;
    } else {
        curl_easy_setopt(curl, CURLOPT_URL, t.url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.error);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Peltrane/" PN_VERSION_TEXT);
        SetTransferLimits(curl);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DownloadToFileTaskCurl::OnData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &DownloadToFileTaskCurl::OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        t.result = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            t.expected = length;
        curl_easy_cleanup(curl);
        t.curl = nullptr;
    }
    if (fdatasync(t.fd) != 0 && errno != EINVAL && errno != EROFS)
        t.writeFailed = t.writeFailed || !t.cancelled;
    if (close(t.fd) != 0 && errno != EINTR)
        t.writeFailed = t.writeFailed || !t.cancelled;
    t.fd = -1;
    Post(t, &DownloadToFileTaskCurl::Finish);
}

} // namespace

long TransferStallSeconds()
{
    // Read once: transfers start on threads of their own.
    static const long seconds = [] {
        const char* value = std::getenv("PELTRANE_TRANSFER_STALL_SECONDS");
        if (value && *value) {
            char* end = nullptr;
            const long given = std::strtol(value, &end, 10);
            if (*end == '\0' && given > 0 && given <= 24 * 3600)
                return given;
        }
        return 60L;
    }();
    return seconds;
}

void SetTransferLimits(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, TransferStallSeconds());
}

bool IsHttpURL(const std::string& url)
{
    CURLU* parsed = curl_url();
    if (!parsed)
        return false;
    char* scheme = nullptr;
    bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              (std::string(scheme) == "http" || std::string(scheme) == "https");
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return ok;
}

boost::shared_ptr<DownloadToFileTask> MakeDownloadToFileTask(const std::string& url, const std::string& destination,
                                                             DownloadProgress progress, DownloadCompletion completion)
{
    CurlGlobalInit();
    auto task = boost::make_shared<DownloadToFileTaskCurl>(destination, std::move(progress), std::move(completion));
    task->Start(url);
    return task;
}

} // namespace PN
