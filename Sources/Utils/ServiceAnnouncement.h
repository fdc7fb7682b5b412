#pragma once
// Announces a local service through DNS-SD by keeping the system's announcer
// tool (avahi-publish-service) running: the service is findable exactly while
// that child process lives. The child is tied to this process and dies with
// it, even after a crash.

#include <string>
#include <vector>

namespace PN {

// Starts the announcer for `port` and `type`, where the type is written the
// DNS-SD way: the service type, then comma-separated subtypes
// ("_http._tcp.,_pn-remote"). Failures are written to standard output and
// leave nothing registered; a second registration is refused while one runs.
// Call it from a thread that lives as long as the announcement (the main
// thread): the child is told to die when the thread that started it ends.
void RegisterDnsSdService(int port, const std::string& type);

// Withdraws the announcement: the announcer is asked to stop (and killed if
// it does not within two seconds) and reaped. Nothing registered: nothing.
void UnregisterDnsSdService();

// The announcer's process id, 0 when nothing is registered.
int DnsSdServiceProcess();

// The argument vector that announces `serviceName` (argv[0] is the tool's name).
std::vector<std::string> DnsSdServiceArguments(const std::string& serviceName, int port,
                                               const std::string& type);

// "Peltrane on <host>" with the host name up to its first dot, or "Peltrane".
std::string DnsSdServiceName();

} // namespace PN
