#include "Platform/WebRequest/WebRequest.h"

#include "Platform/Curl/CurlTransfer.h"
#include "Utils/DelayedCall.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace PN {

namespace {

// Data the main thread has not taken yet; past this the transfer waits, so
// a slow main thread slows the download instead of filling the memory.
constexpr size_t kMostPendingBytes = 8 << 20;

} // namespace

struct WebRequest::Shared : std::enable_shared_from_this<WebRequest::Shared> {
    // Set before the transfer starts, then read by its thread only.
    std::string url;
    std::string body;
    std::string contentType;
    bool post = false;
    bool keepBody = true;

    std::atomic<bool> cancelled{false};
    std::atomic<int64_t> expected{-1};

    // The transfer thread's own; the main thread reads them only in the final
    // call, which the thread posts after its last write.
    long firstStatus = -1;
    CurlTransfer::Outcome outcome = CurlTransfer::Outcome::completed;
    long status = 0;
    std::string memoryBody;
    std::string error;

    std::mutex mutex;
    std::condition_variable drained;
    std::string pending; // guarded by mutex

    // Main thread only.
    bool alive = true;
    Events events;
    State state = State::Idle;
    bool hasResponse = false;
    long responseStatus = 0;
    std::string responseBody;
    std::string errorDescription;

    static void Run(const std::shared_ptr<Shared>& shared);
    bool OnData(const CurlTransfer& transfer, const char* data, size_t bytes);
    static void Post(const std::shared_ptr<Shared>& shared, void (*step)(Shared&));
    static void DeliverData(Shared& s);
    static void Conclude(Shared& s);

    void Wake()
    {
        std::lock_guard<std::mutex> lock(mutex);
        drained.notify_all();
    }
};

void WebRequest::Shared::Post(const std::shared_ptr<Shared>& shared, void (*step)(Shared&))
{
    MainThreadCaller().Call([shared, step] { step(*shared); }, PN_HERE);
}

bool WebRequest::Shared::OnData(const CurlTransfer& transfer, const char* data, size_t bytes)
{
    if (firstStatus < 0)
        firstStatus = transfer.Status();
    expected = transfer.ExpectedBytes();
    // An error page is a response to read, never data for a destination.
    if (keepBody || firstStatus >= 400) {
        memoryBody.append(data, bytes);
        return true;
    }
    std::unique_lock<std::mutex> lock(mutex);
    drained.wait(lock, [&] { return pending.size() < kMostPendingBytes || cancelled; });
    if (cancelled)
        return false;
    const bool first = pending.empty();
    pending.append(data, bytes);
    lock.unlock();
    // One posted call carries whatever arrived before the main thread took it.
    if (first)
        Post(shared_from_this(), &DeliverData);
    return true;
}

void WebRequest::Shared::DeliverData(Shared& s)
{
    std::string chunk;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        chunk.swap(s.pending);
        s.drained.notify_all();
    }
    if (s.alive && s.state == State::Active && !chunk.empty() && s.events.data)
        s.events.data(chunk);
}

void WebRequest::Shared::Conclude(Shared& s)
{
    // Data taken by no earlier call comes before the end.
    DeliverData(s);
    if (!s.alive || s.state != State::Active)
        return;
    if (s.cancelled) {
        s.state = State::Cancelled;
    } else if (s.outcome == CurlTransfer::Outcome::completed) {
        s.hasResponse = true;
        s.responseStatus = s.status;
        s.responseBody = std::move(s.memoryBody);
        s.state = s.status >= 400 ? State::Failed : State::Completed;
    } else {
        s.errorDescription = s.error;
        s.state = State::Failed;
    }
    // The handler may destroy the request that owns these events.
    auto handler = s.events.state;
    if (handler)
        handler(s.state);
}

void WebRequest::Shared::Run(const std::shared_ptr<Shared>& shared)
{
    Shared& s = *shared;
    CurlRequest request;
    request.url = s.url;
    if (s.post) {
        request.postBody = &s.body;
        request.headers = {"Content-Type: " + s.contentType};
        // A redirect after a POST stays a POST, as the toolkit's requests do.
        request.postAfterRedirect = true;
    }
    request.stop = &s.cancelled;
    CurlTransfer transfer(request);
    s.outcome = transfer.Perform([&](const char* data, size_t size) { return s.OnData(transfer, data, size); });
    s.status = transfer.Status();
    s.error = transfer.Error();
    Post(shared, &Conclude);
}

WebRequest::WebRequest(std::string url) : shared_(std::make_shared<Shared>())
{
    shared_->url = std::move(url);
}

WebRequest::~WebRequest()
{
    shared_->alive = false;
    shared_->events = {};
    shared_->cancelled = true;
    shared_->Wake();
}

void WebRequest::SetData(std::string bytes, std::string contentType)
{
    shared_->post = true;
    shared_->body = std::move(bytes);
    shared_->contentType = std::move(contentType);
}

void WebRequest::StoreNothing()
{
    shared_->keepBody = false;
}

void WebRequest::Start(Events events)
{
    if (shared_->state != State::Idle)
        return;
    shared_->events = std::move(events);
    shared_->state = State::Active;
    std::thread(&Shared::Run, shared_).detach();
}

void WebRequest::Cancel()
{
    if (shared_->state != State::Active)
        return;
    shared_->cancelled = true;
    shared_->Wake();
}

WebRequest::State WebRequest::GetState() const { return shared_->state; }
int64_t WebRequest::BytesExpectedToReceive() const { return shared_->expected.load(); }
bool WebRequest::HasResponse() const { return shared_->hasResponse; }
long WebRequest::Status() const { return shared_->responseStatus; }
const std::string& WebRequest::ResponseBody() const { return shared_->responseBody; }
const std::string& WebRequest::ErrorDescription() const { return shared_->errorDescription; }

bool WebRequest::IsSupportedURL(const std::string& url)
{
    return IsHttpURL(url);
}

} // namespace PN
