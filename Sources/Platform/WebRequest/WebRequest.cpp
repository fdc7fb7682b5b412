#include "Platform/WebRequest/WebRequest.h"

#include "Platform/Curl/Curl.h"
#include "Utils/DelayedCall.h"
#include "Utils/Download.h"
#include "Utils/Version.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace PN {

namespace {

const char kProtocols[] = "http,https";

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
    CURL* curl = nullptr;
    long firstStatus = -1;
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string memoryBody;
    char error[CURL_ERROR_SIZE] = {};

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
    static size_t OnWrite(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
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

size_t WebRequest::Shared::OnWrite(char* data, size_t size, size_t count, void* user)
{
    auto& s = *static_cast<Shared*>(user);
    const size_t bytes = size * count;
    if (s.cancelled)
        return 0;
    if (s.firstStatus < 0) {
        long code = 0;
        curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &code);
        s.firstStatus = code;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(s.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        s.expected = length;
    // An error page is a response to read, never data for a destination.
    if (s.keepBody || s.firstStatus >= 400) {
        s.memoryBody.append(data, bytes);
        return bytes;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    s.drained.wait(lock, [&] { return s.pending.size() < kMostPendingBytes || s.cancelled; });
    if (s.cancelled)
        return 0;
    const bool first = s.pending.empty();
    s.pending.append(data, bytes);
    lock.unlock();
    // One posted call carries whatever arrived before the main thread took it.
    if (first)
        Post(s.shared_from_this(), &DeliverData);
    return bytes;
}

int WebRequest::Shared::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Shared*>(user)->cancelled ? 1 : 0;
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
    } else if (s.result == CURLE_OK) {
        s.hasResponse = true;
        s.responseStatus = s.status;
        s.responseBody = std::move(s.memoryBody);
        s.state = s.status >= 400 ? State::Failed : State::Completed;
    } else {
        s.errorDescription = s.error[0] ? s.error : curl_easy_strerror(s.result);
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
    CURL* curl = curl_easy_init();
    s.curl = curl;
    curl_slist* headers = nullptr;
    if (!curl) {
        s.result = CURLE_FAILED_INIT;
    } else {
        curl_easy_setopt(curl, CURLOPT_URL, s.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, s.error);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Peltrane/" PN_VERSION_TEXT);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
        // A server that stops answering must not hold the request for ever.
        SetTransferLimits(curl);
        if (s.post) {
            headers = curl_slist_append(headers, ("Content-Type: " + s.contentType).c_str());
            // Some servers never answer the interim "continue"; the body goes at once.
            headers = curl_slist_append(headers, "Expect:");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, s.body.data());
            // A redirect after a POST stays a POST, as the toolkit's requests do.
            curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Shared::OnWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &s);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Shared::OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &s);
        s.result = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &s.status);
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        s.curl = nullptr;
    }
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
    CurlGlobalInit();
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
