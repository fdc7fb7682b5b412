#pragma once
// Picks the ports that loop a JACK client's output back to its input: the
// first output and the first input port of the clients other than "system"
// (a stream lists its first ports first). Header only, for the tests and the
// benchmarks alike.

#include <string>
#include <utility>
#include <vector>

namespace PNTest {

// {output, input}; either is empty when missing.
inline std::pair<std::string, std::string> FirstClientLoopPorts(const std::vector<std::string>& ports)
{
    std::string out, in;
    for (const auto& port : ports) {
        if (port.rfind("system:", 0) == 0)
            continue;
        if (out.empty() && port.find(":out_") != std::string::npos)
            out = port;
        if (in.empty() && port.find(":in_") != std::string::npos)
            in = port;
    }
    return {out, in};
}

} // namespace PNTest
