/*
 * Reads the model server's base address from the environment on each call; an unset variable and a
 * value of nothing but slashes both give an empty string.
 */
#include "Speech/SpeechModelServer.h"

#include <cstdlib>

namespace PN {

const char* const kModelServerSetting = "PELTRANE_MODEL_SERVER";
const char* const kNoModelServer =
    "No speech model server is configured: set PELTRANE_MODEL_SERVER to its address to download models.";

std::string SpeechModelServer()
{
    const char* value = std::getenv(kModelServerSetting);
    std::string address = value ? value : "";
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

} // namespace PN
