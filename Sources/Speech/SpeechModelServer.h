#pragma once
// The server that Peltrane downloads speech models from, shared by every
// engine with downloadable models. It is a setting: the environment variable
// PELTRANE_MODEL_SERVER holds its base address (scheme and host, and a port
// when needed, e.g. "https://models.example.org"). There is no built-in
// address: without the setting an installation ends at once with
// kNoModelServer.

#include <string>

namespace PN {

extern const char* const kModelServerSetting;
extern const char* const kNoModelServer;

// The configured base address without trailing slashes; empty when none.
std::string SpeechModelServer();

} // namespace PN
