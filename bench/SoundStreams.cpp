// Serving a 10-minute 44.1 kHz stereo node over loopback, paired in every
// iteration with a reference doing the same work: as MP3 (128 kbit/s, LAME
// quality 2) beside "lame -b 128 -q 2" of the same sound as a WAV file
// (target: 1.2 or less), and as 16-bit WAV beside a StreamableFile of the
// same bytes (target: 1.5 or less). The counters are Peltrane's wall time
// over the reference's (lower is better): the least, the median and the
// largest of the pairs.

#include "SideBySide.h"
#include "EffectStack/SoundEffect.h"
#include "HTTPServer/SoundStreams.h"
#include "HTTPServer/StreamableFile.h"
#include "Utils/Logging.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kRate = 44100;
constexpr PN::SampleTime kFrames = PN::SampleTime(600 * kRate);

// Two tones repeating every second, read from memory as a decoded sound is,
// so the figures measure the streams and not the sound's making.
class Tones : public PN::SoundData {
public:
    Tones() : SoundData(kRate, 2, kFrames), second_(size_t(2 * kRate))
    {
        for (size_t f = 0; f < size_t(kRate); ++f) {
            second_[2 * f] = float(0.4 * std::sin(2 * M_PI * 440 * double(f) / kRate));
            second_[2 * f + 1] = float(0.3 * std::sin(2 * M_PI * 659 * double(f) / kRate));
        }
    }

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime done = 0; done < count;) {
            const PN::SampleTime at = (first + done) % PN::SampleTime(kRate);
            const PN::SampleTime n = std::min(count - done, PN::SampleTime(kRate) - at);
            std::memcpy(out + 2 * done, second_.data() + 2 * at, size_t(n) * 2 * sizeof(float));
            done += n;
        }
        return int(count);
    }

private:
    std::vector<float> second_;
};

class TonesNode : public PN::SoundEffect {
public:
    TonesNode() : SoundEffect(2, kRate), data_(std::make_shared<Tones>()) {}

protected:
    PN::SoundDataPtr DoBuildSoundData(PN::AlreadyBuilt&, bool) const override { return data_; }
    PN::MCCache DoBuildPreviewCache() override
    {
        return PN::MCCache(ChannelCount(), PN::CacheNodePtr(new PN::CacheNode(kFrames)));
    }

private:
    PN::SoundDataPtr data_;
};

struct Server {
    PN::SoundEffectPtr node = boost::make_shared<TonesNode>();
    std::string filePath; // the served WAV, kept for the references
    mg_context* context = nullptr;
    int port = 0;
};

int BeginRequest(mg_connection* connection)
{
    auto* server = static_cast<Server*>(mg_get_user_data(mg_get_context(connection)));
    const mg_request_info* info = mg_get_request_info(connection);
    if (std::strcmp(info->local_uri, "/file.wav") == 0)
        PN::StreamableFile(server->filePath).ServeStreamable("audio/x-wav", connection, info, {});
    else
        PN::ServeSoundStream(server->node, connection, info, {});
    return 1;
}

// The whole reply to a GET on a fresh connection, into `out` (or dropped when it is null).
bool Fetch(int port, const std::string& path, std::ofstream* out = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<char> buffer(1 << 16);
    std::string head;
    bool inBody = false;
    ssize_t n;
    while ((n = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        if (!out)
            continue;
        if (inBody) {
            out->write(buffer.data(), n);
            continue;
        }
        head.append(buffer.data(), size_t(n));
        const size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            out->write(head.data() + end + 4, std::streamsize(head.size() - end - 4));
            inBody = true;
        }
    }
    close(fd);
    return n == 0;
}

Server* gServer = nullptr;

Server& TheServer()
{
    static Server* server = gServer = [] {
        PN::SetLogSink([](PN::LogLevel, const std::string&) {});
        auto* s = new Server;
        const char* folder = std::getenv("TMPDIR");
        s->filePath = std::string(folder && *folder ? folder : "/tmp") + "/peltrane-bench-stream-" +
                      std::to_string(getpid()) + ".wav";
        mg_callbacks callbacks = {};
        callbacks.begin_request = BeginRequest;
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", "enable_keep_alive", "yes",
                                 nullptr};
        s->context = mg_start(&callbacks, s, options);
        mg_server_port ports[1];
        if (s->context && mg_get_server_ports(s->context, 1, ports) == 1)
            s->port = ports[0].port;
        std::ofstream file(s->filePath, std::ios::binary);
        Fetch(s->port, "/node.wav", &file);
        return s;
    }();
    return *server;
}

// Both sides end with the encoded sound on this machine: ours in the client's
// memory (dropped), lame's in a file.
void BM_MP3BesideLame(benchmark::State& state)
{
    Server& server = TheServer();
    if (!server.context) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::string theirs = server.filePath + ".mp3";
    PNBench::Paired(
        state, [&] { return Fetch(server.port, "/node.mp3"); },
        [&] { return PNBench::Run({"lame", "--quiet", "-b", "128", "-q", "2", server.filePath, theirs}); });
    unlink(theirs.c_str());
}
BENCHMARK(BM_MP3BesideLame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WAVBesideFile(benchmark::State& state)
{
    Server& server = TheServer();
    if (!server.context) {
        state.SkipWithError("the server did not start");
        return;
    }
    PNBench::Paired(
        state, [&] { return Fetch(server.port, "/node.wav"); }, [&] { return Fetch(server.port, "/file.wav"); });
}
BENCHMARK(BM_WAVBesideFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (gServer && gServer->context)
        mg_stop(gServer->context);
    if (gServer)
        unlink(gServer->filePath.c_str());
    return 0;
}
