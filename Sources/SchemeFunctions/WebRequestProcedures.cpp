// The scripts' web requests: downloads into memory or to a file, and posts,
// each reporting on the main thread to a callback with association lists
// while the interface goes on.

#include "SchemeFunctions/SystemProcedures.h"

#include "Platform/WebRequest/WebRequest.h"
#include "SchemeFunctions/BackgroundTaskClass.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"
#include "Utils/Threads.h"
#include "Win/UTF8Path.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <libguile.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace PN {
namespace {

// A reply's value: text, a status or a fraction.
using ReplyValue = std::variant<std::string, long, double>;
using Reply = std::vector<std::pair<const char*, ReplyValue>>;

// A response's text as the scripts get it: UTF-8 in NFC; bytes that are no
// UTF-8 are read as Latin-1 rather than dropped.
std::string ResponseText(const std::string& bytes)
{
    // Kept apart because below an empty result from NormalizedUTF8 is the sign that the bytes were
    // not UTF-8.
    if (bytes.empty())
        return bytes;
    std::string text = NormalizedUTF8(bytes, UnicodeForm::NFC);
    if (text.empty()) {
        std::string latin1;
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                latin1 += char(c);
            } else {
                // Each byte from 0x80 up is one Latin-1 character and becomes two UTF-8 bytes:
                // 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
                latin1 += char(0xC0 | (c >> 6));
                latin1 += char(0x80 | (c & 0x3F));
            }
        }
        text = NormalizedUTF8(latin1, UnicodeForm::NFC);
    }
    return text;
}

// One request from creation to its last callback. The constructor prepares the request and the
// file, Start hands over the event handlers, OnData writes chunks for a download to a file, and
// OnStateChanged sends the closing reply and ends in Finish.
class MakeRequestTask : public CancelableTask, public boost::enable_shared_from_this<MakeRequestTask> {
public:
    MakeRequestTask(const char* url, const char* destination, SCM callback, const std::string& body, bool binary);
    ~MakeRequestTask() override;

    void Start();
    void Cancel() override;

private:
    void SendError(const char* text);
    void Finish();
    void OnData(const std::string& chunk);
    void OnStateChanged(WebRequest::State state);
    void Call(const Reply& reply);

    ProtectedSCM callback_;
    std::string url_;
    std::unique_ptr<WebRequest> request_;
    // Empty when the body is to be handed over in memory; Start and OnStateChanged choose the path
    // by this.
    std::string destination_;
    TempFileCleanerPtr temporary_;
    int64_t received_ = 0;
    // The task's own duplicate of the temporary file's descriptor, or -1 when none is open.
    // Whoever closes it sets it back to -1, so that no later close hits a number the system has
    // given out again.
    int fd_ = -1;
    bool failedEarly_ = false;
    // The task's hold on itself while the request runs: set in Start, given up in Finish. The
    // script may drop its handle in between without ending the request.
    boost::shared_ptr<MakeRequestTask> self_;
};

// Failures here are reported through the callback at once, so the script hears of them before it
// is given the task. No shared pointer owns the object yet, so shared_from_this cannot be used and
// the clean-up goes through Finish rather than Cancel.
MakeRequestTask::MakeRequestTask(const char* url, const char* destination, SCM callback, const std::string& body,
                                 bool binary)
    : callback_(callback), url_(url)
{
    (void)binary; // both kinds of body are bytes by now
    PN_LOG_INFO << "Request, " << (body.empty() ? "GET " : "POST ") << url_;
    if (!WebRequest::IsSupportedURL(url_)) {
        SendError("Failed creating request.");
        failedEarly_ = true;
        return;
    }
    request_ = std::make_unique<WebRequest>(url_);
    if (!body.empty())
        request_->SetData(body, "application/octet-stream");
    if (destination) {
        destination_ = destination;
        // Claimed exclusively next to the destination, and written through
        // our own duplicate of its descriptor only.
        std::string refusal;
        try {
            temporary_ = ClaimTempSibling(destination_);
            // Only the owner may read or write the file while it fills. If either call fails, fd_
            // stays -1 and the check below reports it like a failed claim.
            if (fchmod(temporary_->file.FD(), S_IRUSR | S_IWUSR) == 0)
                fd_ = fcntl(temporary_->file.FD(), F_DUPFD_CLOEXEC, 0);
        } catch (const SystemError&) {
        } catch (const DestinationRefused& e) {
            refusal = e.what(); // a read-only or hard-linked destination
        }
        if (fd_ < 0) {
            SendError(refusal.empty() ? "Could not open dest file." : refusal.c_str());
            Finish();
            // Needed besides the test of request_, which already exists on this path and would
            // otherwise be started without a file.
            failedEarly_ = true;
            return;
        }
        request_->StoreNothing();
    }
}

MakeRequestTask::~MakeRequestTask()
{
    // Catches a descriptor that Finish has not already closed.
    if (fd_ >= 0)
        close(fd_);
}

void MakeRequestTask::Start()
{
    if (!request_ || failedEarly_)
        return;
    // Taken before the request starts, so that an event arriving at once already finds the task
    // held.
    self_ = shared_from_this();
    // The request lives inside this task, which outlives every event it sends.
    WebRequest::Events events;
    events.state = [this](WebRequest::State state) { OnStateChanged(state); };
    if (!destination_.empty())
        events.data = [this](const std::string& chunk) { OnData(chunk); };
    request_->Start(std::move(events));
}

void MakeRequestTask::Cancel()
{
    if (!IsMainThread()) {
        // The script's handle may be cancelled from another thread; the
        // descriptor and the callback belong to the main thread.
        MainThreadCaller().Call([keep = shared_from_this()] { keep->Cancel(); }, PN_HERE);
        return;
    }
    // Stopping the request may itself report Cancelled and so run Finish; the call below then
    // finds the descriptor and self_ already given up.
    if (request_ && request_->IsActive())
        request_->Cancel();
    Finish();
}

void MakeRequestTask::SendError(const char* text)
{
    PN_LOG_ERROR << "MakeRequestTask error: " << text;
    Call({{"error", std::string(text)}});
}

// Ends the task on every path, and may run more than once: the descriptor is closed only if open,
// and self_ is empty after the first move. In the constructor self_ is not set yet, so nothing is
// posted.
void MakeRequestTask::Finish()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    temporary_.reset();
    DelayedUnprotectWithGuile(callback_);
    // Dropped after the event that got us here has returned.
    if (self_)
        MainThreadCaller().Call([keep = std::move(self_)] {}, PN_HERE);
}

void MakeRequestTask::Call(const Reply& reply)
{
    if (callback_.IsNull())
        return;
    // The script may cancel the task from inside its callback, and Finish then lets go of
    // callback_ while the procedure is still running.
    const ProtectedSCM callback = callback_; // a second hold for the length of the call
    WithGuile([&] {
        SCM list = SCM_EOL;
        // Walked backwards because scm_cons adds at the front, so the script sees the reply's own
        // order: body "ok" and code 200 arrive as ((body . "ok") (code . 200)).
        for (auto it = reply.rbegin(); it != reply.rend(); ++it) {
            SCM value = std::visit([](const auto& v) { return ToSCM(v); }, it->second);
            list = scm_cons(scm_cons(scm_from_utf8_symbol(it->first), value), list);
        }
        CallGuile(GuileCallSite(callback.Get(), "MakeRequestTask callback"), list);
    });
}

void MakeRequestTask::OnData(const std::string& chunk)
{
    // Chunks that arrive after the file was closed are dropped.
    if (fd_ < 0)
        return;
    received_ += static_cast<int64_t>(chunk.size());
    // write may take only part of a chunk, so it goes on from what is done. An interrupted call
    // wrote nothing and is repeated; a result of 0 counts as a failure, which keeps the loop from
    // spinning.
    for (size_t done = 0; done < chunk.size();) {
        const ssize_t n = write(fd_, chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SendError("Could not write to file.");
            // Cancel rather than Finish, since the request is still running and has to be stopped
            // too.
            Cancel();
            return;
        }
        done += static_cast<size_t>(n);
    }
    const int64_t expected = request_->BytesExpectedToReceive();
    // With 250 of 1000 bytes received the script gets 0.25; while the total is unknown or zero it
    // gets 0.0 each time.
    const double fraction = expected > 0 ? double(received_) / double(expected) : 0.0;
    Call({{"prog", fraction}});
}

void MakeRequestTask::OnStateChanged(WebRequest::State state)
{
    switch (state) {
    case WebRequest::State::Completed: {
        Reply reply;
        if (destination_.empty()) {
            reply.emplace_back("body", ResponseText(request_->ResponseBody()));
        } else {
            // Closed before the temporary file takes the destination's place, so nothing more can
            // be written through it.
            if (fd_ >= 0) {
                close(fd_);
                fd_ = -1;
            }
            if (!temporary_ || !ReplaceItem(destination_, temporary_)) {
                SendError("Couldn't replace temp downloaded file.");
                Finish();
                return;
            }
            reply.emplace_back("dest", destination_);
        }
        const long status = request_->Status();
        reply.emplace_back("code", status);
        // The status changes only the log level: a 404 that completes still reaches the callback
        // with its code.
        if (status < 400)
            PN_LOG_INFO << "Request completed, code: " << status;
        else
            PN_LOG_ERROR << "Request completed, code: " << status;
        Call(reply);
        Finish();
        break;
    }
    case WebRequest::State::Failed:
        // With a response the script gets its body and code, as after a completed request in
        // memory; without one there is only an error text.
        if (request_->HasResponse()) {
            PN_LOG_ERROR << "Request failed, code: " << request_->Status();
            Call({{"body", ResponseText(request_->ResponseBody())}, {"code", request_->Status()}});
        } else {
            PN_LOG_ERROR << "Request failed: " << request_->ErrorDescription();
            Call({{"error", ResponseText(request_->ErrorDescription())}});
        }
        Finish();
        break;
    case WebRequest::State::Cancelled:
        Finish();
        break;
    default:
        break;
    }
}

CancelableTaskPtr StartRequestTask(const char* url, const char* destination, SCM callback, const std::string& body,
                                   bool binary)
{
    // Start calls shared_from_this, so the task must already be owned by a shared pointer. After
    // an early failure Start does nothing, and the caller still gets a task.
    auto task = boost::make_shared<MakeRequestTask>(url, destination, callback, body, binary);
    task->Start();
    return task;
}

// ------------------------------------------------------------ the procedures

background_task download_file_async_memory(const char* url, SCM callback)
{
    return background_task(StartRequestTask(url, nullptr, callback, std::string(), false));
}

background_task download_file_async_to(const char* url, const char* destination, SCM callback)
{
    return background_task(StartRequestTask(url, destination, callback, std::string(), false));
}

background_task make_post_request(const char* url, const char* body, SCM callback)
{
    return background_task(StartRequestTask(url, nullptr, callback, body, false));
}

background_task make_post_request_bin(const char* url, SCM body, SCM callback)
{
    const std::string bytes = BytesFromSCM(body, 2, "make-post-request-bin");
    return background_task(StartRequestTask(url, nullptr, callback, bytes, true));
}

SCM download_file(const char*)
{
    PN_LOG_WARN << "placeholder " << "SCM download_file(const char *)";
    return SCM_BOOL_F;
}

background_task stream_file_async(const char*, SCM)
{
    PN_LOG_WARN << "placeholder " << "background_task stream_file_async(const char *, SCM)";
    return background_task();
}

} // namespace

void RegisterWebRequestSchemeProcedures()
{
    // Static, so the lambda below can use the table without capturing it. download-file-async is
    // one name for both overloads, with and without a destination.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_DISPATCHER("download-file-async", "download_file_async", &download_file_async_memory,
                             &download_file_async_to),
        PN_SCHEME_PROCEDURE("make-post-request", make_post_request),
        PN_SCHEME_PROCEDURE("make-post-request-bin", make_post_request_bin),
        PN_SCHEME_PROCEDURE("download-file", download_file),
        PN_SCHEME_PROCEDURE("stream-file-async", stream_file_async),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
