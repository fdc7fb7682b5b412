#pragma once
// The one place where PortAudio result codes become the program's error texts:
// every PortAudio call of the audio layer reports through these.

#include <string>

namespace PN {

// The name of a PortAudio host API type id ("ALSA", "JACK", "WASAPI" …), "Unknown"
// for ids without one.
const char* HostApiTypeName(int hostApiTypeId);

// "<call name> failed: <PortAudio's text>"; an unanticipated host error adds the
// lines "api: <name>", "code: <code>" and the host's own text.
std::string PAErrorMessage(const std::string& callName, int errorCode);

// Nothing for a code of 0 or more; otherwise logs "Throwing PA error: <message>"
// and throws std::runtime_error with the message.
void ThrowPAError(const std::string& callName, int errorCode);

// Nothing for a code of 0 or more; otherwise logs "PA error: <message>". Never throws.
void LogPAError(const std::string& callName, int errorCode);

} // namespace PN
