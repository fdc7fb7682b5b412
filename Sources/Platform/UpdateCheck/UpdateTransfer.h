#pragma once
// Blocking HTTP(S) transfers for the layer's own thread.

#include <atomic>
#include <cstdint>
#include <string>

namespace PN::UpdateCheck {

// The body of `url`, at most `maxBytes`. Throws std::runtime_error with a
// readable sentence on failure, an HTTP status outside 200..299, a larger body
// or when `stop` turns true.
std::string FetchText(const std::string& url, int64_t maxBytes, const std::atomic<bool>& stop);

// The body of `url` published at `destination` (through a temporary sibling);
// throws like FetchText and leaves nothing at `destination` then.
void FetchToFile(const std::string& url, const std::string& destination, int64_t maxBytes,
                 const std::atomic<bool>& stop);

} // namespace PN::UpdateCheck
