#pragma once
// One HTTP or HTTPS request that runs on a thread of its own and reports on the
// main thread, in the order things happened: data chunks (when the body is not
// kept in memory), then exactly one final state.
//
//   PN::WebRequest request(url);
//   request.SetData(bytes, "application/octet-stream"); // a POST
//   request.Start({.data = …, .state = …});
//   request.Cancel();                                    // a Cancelled state follows
//
// Redirects are followed between http and https only; proxies come from the
// environment as libcurl reads them. A status of 400 or more ends in Failed
// with the response (its body is kept in memory and never given as data); a
// transfer that breaks off (a body cut short, no connection) ends in Failed
// without one, and so does one that stalls (the download's limits,
// Utils/Download.h). Create, start, cancel and destroy it on the main thread;
// destroying it stops every later event.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace PN {

class WebRequest {
public:
    enum class State { Idle, Active, Completed, Failed, Cancelled };

    struct Events {
        std::function<void(const std::string& chunk)> data;
        std::function<void(State state)> state;
    };

    explicit WebRequest(std::string url);
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // A POST of `bytes`; without it the request is a GET. Before Start.
    void SetData(std::string bytes, std::string contentType);
    // The body goes to the data event instead of memory. Before Start.
    void StoreNothing();

    // Starts the transfer; a URL of another scheme fails at once (reported
    // as a posted Failed state like any other failure).
    void Start(Events events);
    // Stops a running transfer; nothing for one that is not active.
    void Cancel();

    State GetState() const;
    bool IsActive() const { return GetState() == State::Active; }
    // The length the server announced, or -1.
    int64_t BytesExpectedToReceive() const;

    // After Completed or Failed.
    bool HasResponse() const;
    long Status() const;
    const std::string& ResponseBody() const;
    const std::string& ErrorDescription() const;

    // Whether libcurl accepts the URL and its scheme is http or https.
    static bool IsSupportedURL(const std::string& url);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace PN
