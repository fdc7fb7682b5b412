#pragma once
// Audio back ends for tests, each private to the test that makes it: ALSA null
// PCMs through a configuration of our own, and a JACK server with its dummy
// driver. Either must be set up before PortAudio is first initialised.

#include <string>
#include <vector>

namespace PNTest {

// ALSA's null PCM commits its largest buffer (4 GiB) whenever PortAudio probes a
// format, which ThreadSanitizer takes minutes to free on a busy machine: the tests
// that open null streams are left out under it (the streamer's threading is
// covered there by the fake back end and the JACK tests).
#if defined(__SANITIZE_THREAD__)
constexpr bool kAlsaNullTooSlow = true;
#else
constexpr bool kAlsaNullTooSlow = false;
#endif

// Points ALSA at a configuration naming null PCMs (as "type null" under other
// names, since PortAudio leaves out a PCM called "null"), and keeps PortAudio's
// JACK host API from finding or starting a server. "default" is a null PCM too.
class AlsaNullConfig {
public:
    // `folder` holds the configuration file.
    AlsaNullConfig(const std::string& folder, const std::vector<std::string>& pcmNames);
    // Rewrites the configuration with these PCMs; ALSA reads it again when
    // PortAudio is next initialised.
    void SetPcms(const std::vector<std::string>& pcmNames);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// `JACK_NO_AUDIO_RESERVATION=1 jackd -n <name> --no-realtime -t 10000 -d dummy -r <rate> -p <period>`,
// started and waited for, made the default server of this process, and stopped
// when destroyed.
class JackDummyServer {
public:
    explicit JackDummyServer(int rate = 48000, int period = 256);
    ~JackDummyServer();
    JackDummyServer(const JackDummyServer&) = delete;
    JackDummyServer& operator=(const JackDummyServer&) = delete;

    bool Running() const { return running_; }
    const std::string& Name() const { return name_; }
    // jack_connect of two ports on this server.
    bool Connect(const std::string& from, const std::string& to) const;
    // Whether PortAudio lists this server as `identifier`. On a busy machine
    // PortAudio may fail to reach a server that runs: it is initialised again
    // (as after a device change) until it lists the device, for up to 15 s.
    bool DeviceListed(const std::string& identifier) const;
    // jack_lsp's port names.
    std::vector<std::string> Ports() const;
    // Connects the first output port of the clients other than "system" to
    // their first input port: a stream's output comes back as its input (the
    // dummy capture ports are silent). False when either port is missing.
    bool LoopFirstClientPorts() const;
    // Connects the output port `source` to every input port of the clients
    // other than "system" and the source's own, once they have stayed the same
    // for a second (a stream may be opened again under new port names); false
    // when there are none yet, they changed meanwhile, or a connection failed.
    bool ConnectToSettledInputs(const std::string& source, std::vector<std::string>* connected = nullptr) const;

private:
    void Stop();

    std::string name_;
    int nameLock_ = -1; // holds name_ for this server (see TakeServerName)
    int pid_ = -1;
    bool running_ = false;
};

} // namespace PNTest
