// Round trips of "/poll" on loopback: one client alone, and eight at once
// (target: eight complete at least 4x the round trips a second of one, so the
// workers answer in parallel and nothing serialises them). Each client keeps
// one connection, as the remote page does.

#include "HTTPServer/HTTPServer.h"
#include "HTTPServer/HTTPServerOptions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/MainLoopPump.h"
#include "Utils/RunLoop.h"

#include <benchmark/benchmark.h>
#include <libguile.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sizes the pool of connections as well as the larger run. RunPolls indexes that pool by client
// number, so no Arg may be above this.
constexpr int kClients = 8;
constexpr int kPollsPerClient = 300;

// One keep-alive connection speaking the routes' form.
class Client {
public:
    explicit Client(int port) : port_(port) { Connect(); }
    ~Client() { close(fd_); }

    // The reply's head and body. A connection that the kit closed while it
    // was idle is opened again, as a browser does.
    std::pair<std::string, std::string> Post(const std::string& path, const std::string& body)
    {
        // Exchange throws the same error for a failed send and for a closed connection, so either
        // leads to one reconnect and one repeat. A second failure goes to the caller.
        try {
            return Exchange(path, body);
        } catch (const std::runtime_error&) {
            close(fd_);
            Connect();
            return Exchange(path, body);
        }
    }

private:
    // Overwrites fd_ without closing it, so Post closes the old socket first.
    void Connect()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
    }

    // Sends one request and reads exactly one reply. Bytes past the reply would be lost with the
    // local buffer, so a client must not start a request before the previous one has returned.
    std::pair<std::string, std::string> Exchange(const std::string& path, const std::string& body)
    {
        std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n";
        if (!cookie_.empty())
            request += "Cookie: " + cookie_ + "\r\n";
        request += "\r\n" + body;
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and end the process before Post could reconnect.
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("send");
        std::string data;
        size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos)
            Receive(data);
        std::string head = data.substr(0, end);
        // The header name and its space are 16 characters. Without the header the length is 0, and
        // RunPolls counts the empty body as a refused poll.
        const size_t at = head.find("Content-Length: ");
        const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        // With the blank line at 120 and a length of 18, reading goes on until 120 + 4 + 18 = 142
        // bytes are in.
        while (data.size() < end + 4 + length)
            Receive(data);
        // Keeps only the name=value part: "Set-Cookie: a=b; Path=/" at 0 has its semicolon at 15,
        // and 15 - 0 - 12 = 3 characters give "a=b".
        const size_t set = head.find("Set-Cookie: ");
        if (set != std::string::npos)
            cookie_ = head.substr(set + 12, head.find(';', set) - set - 12);
        return {head, data.substr(end + 4, length)};
    }

    void Receive(std::string& data)
    {
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            throw std::runtime_error("connection closed");
        data.append(buffer, static_cast<size_t>(n));
    }

    int port_;
    int fd_ = -1;
    // Outlives a reconnect, so the repeated request still carries it.
    std::string cookie_;
};

// The client at index c authenticated as clientID "c" plus c, and RunPolls polls under the same
// name.
struct Server {
    int port = 0;
    std::vector<std::unique_ptr<Client>> clients;
};

// A server on loopback whose stand-in scripts accept everyone, and kClients
// accepted clients (their questions answered by this, the main, thread).
Server& TheServer()
{
    // Built on the first call and never deleted, so all runs share one server and the same
    // accepted connections.
    static Server* server = [] {
        PN::SetLogSink([](PN::LogLevel, const std::string&) {});
        auto* queue = new PN::GuiCallQueue;
        PN::InstallMainRunLoop([queue](const boost::function<void()>& pass) { queue->Push(pass); });
        PN::WithGuile([] {
            PN::RegisterHTTPServerSchemeProcedures();
            PN::DefineCorvelPrimitiveModule();
            scm_c_eval_string("(define (call-with-handler procedure . arguments) (apply procedure arguments))"
                              "(define (remote-auth-client id name) #t)");
        });
        PN::HTTPServerOptions options;
        options.listenAddress = "127.0.0.1";
        options.announce = false;
        options.firstPort = 3300;
        options.documentRoot = PN_SOURCE_DIR "/www";
        PN::SetHTTPServerOptions(options);
        PN::StartHTTPServer();
        PN::HTTPServer::SetState("{\"title\":\"bench\"}\n");
        auto* s = new Server;
        // The port is asked for after the start, not assumed to be firstPort.
        s->port = PN::HTTPServerPort();
        for (int i = 0; i < kClients; ++i) {
            s->clients.push_back(std::make_unique<Client>(s->port));
            std::atomic<bool> done{false};
            // Post blocks until its reply arrives, so it runs on a second thread while this one
            // drains the queue. Calling it here would leave the queued work waiting. The join
            // keeps done and i alive for as long as the thread uses them.
            std::thread asker([&] {
                s->clients.back()->Post("/auth", "clientName=bench&clientID=c" + std::to_string(i) + "&isTempID=false");
                done = true;
            });
            while (!done)
                queue->Drain();
            asker.join();
        }
        return s;
    }();
    return *server;
}

// Seconds for `clients` clients to make kPollsPerClient polls each.
double RunPolls(int clients)
{
    // Fetched before the clock starts, so the first run does not time the server's setup and
    // authentication.
    Server& server = TheServer();
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c) {
        // Client has no lock, so each thread keeps to its own; c is copied because the loop goes
        // on changing it.
        threads.emplace_back([&, c] {
            const std::string body = "clientID=c" + std::to_string(c);
            for (int i = 0; i < kPollsPerClient; ++i)
                if (server.clients[c]->Post("/poll", body).second.empty())
                    ++bad;
        });
    }
    for (auto& t : threads)
        t.join();
    // Checked only after the joins, since destroying a joinable thread would end the process.
    if (bad)
        throw std::runtime_error("a poll was refused");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PollRoundTrips(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    double seconds = 0;
    for (auto _ : state)
        seconds += RunPolls(clients);
    // Uses the seconds RunPolls measured itself: one iteration of eight clients taking 0.1 s gives
    // 8 * 300 / 0.1 = 24000.
    state.counters["round_trips_per_s"] =
        static_cast<double>(state.iterations()) * clients * kPollsPerClient / seconds;
}
// The polling happens on other threads, so the calling thread's CPU time would miss most of it.
BENCHMARK(BM_PollRoundTrips)->Arg(1)->Arg(kClients)->UseRealTime()->Unit(benchmark::kMillisecond);

// The side-by-side figure: round trips a second of eight clients divided by
// those of one, in pairs run back to back (higher is better; target >= 4).
void PrintClientRatio()
{
    std::vector<double> ratios;
    for (int pair = 0; pair < 7; ++pair) {
        const double one = kPollsPerClient / RunPolls(1);
        const double eight = kClients * kPollsPerClient / RunPolls(kClients);
        // If one client takes 0.03 s (10000 a second) and eight take 0.05 s (48000), the ratio is
        // 4.8.
        ratios.push_back(eight / one);
    }
    // Sorting puts the least ratio first and the largest last, and of seven the one at index 3 is
    // the median.
    std::sort(ratios.begin(), ratios.end());
    std::printf("poll round trips/s, %d clients / 1 client: min %.2f median %.2f max %.2f (target >= 4)\n", kClients,
                ratios.front(), ratios[ratios.size() / 2], ratios.back());
}

} // namespace

// Written out instead of BENCHMARK_MAIN because the ratio still needs the server after the
// benchmarks have run; only then is it stopped.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintClientRatio();
    PN::StopHTTPServer();
    benchmark::Shutdown();
    return 0;
}
