/*
 * Runs one blocking download and turns each kind of failure into an exception with a readable
 * sentence. FetchText and FetchToFile share Transfer and differ in the sink they pass: one appends
 * to a string, the other writes to a temporary file. The result is returned or put in place only
 * after Transfer has come back without throwing, so a partial body or an error page does not reach
 * the caller.
 */
#include "Platform/UpdateCheck/UpdateTransfer.h"

#include "Platform/Curl/CurlTransfer.h"
#include "Utils/FileUtils.h"
#include "Utils/TempFile.h"

#include <functional>
#include <stdexcept>

namespace PN::UpdateCheck {

namespace {

// Throws the sentence the update window shows for a failed transfer.
void Transfer(const std::string& url, int64_t maxBytes, const std::atomic<bool>& stop,
              const std::function<void(const char*, size_t)>& write)
{
    CurlRequest request;
    request.url = url;
    request.maxRedirects = 5;
    request.connectTimeoutSeconds = 30;
    request.maxBytes = maxBytes;
    // Only the address is kept, so a change made by another thread during Perform can be seen; the
    // flag must outlive the call.
    request.stop = &stop;
    CurlTransfer transfer(request);
    // A sink's exception ends here as a false return instead of unwinding through the transfer
    // library's C code. Its own text is dropped.
    const CurlTransfer::Outcome outcome = transfer.Perform([&](const char* data, size_t size) {
        try {
            write(data, size);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
    switch (outcome) {
    case CurlTransfer::Outcome::stopped:
        throw std::runtime_error("The transfer was stopped.");
    case CurlTransfer::Outcome::tooLarge:
        throw std::runtime_error("The server sent more than expected.");
    case CurlTransfer::Outcome::refused:
        throw std::runtime_error("The downloaded data could not be written.");
    case CurlTransfer::Outcome::failed:
        // No connection at all: the user is told to look at the network
        // rather than given the transfer library's words alone.
        if (transfer.Unreachable())
            throw std::runtime_error("The server cannot be reached: check the network connection. (" +
                                     transfer.Error() + ")");
        throw std::runtime_error("The transfer failed: " + transfer.Error());
    case CurlTransfer::Outcome::completed:
        break;
    }
    const long status = transfer.Status();
    // A completed transfer may still be an error page: 404 completes too, and throws here. The
    // sink has had that body by then, so whatever it collected must be thrown away.
    if (status < 200 || status > 299)
        throw std::runtime_error("The server answered with HTTP status " + std::to_string(status) + ".");
}

} // namespace

std::string FetchText(const std::string& url, int64_t maxBytes, const std::atomic<bool>& stop)
{
    std::string text;
    Transfer(url, maxBytes, stop, [&](const char* data, size_t size) { text.append(data, size); });
    return text;
}

void FetchToFile(const std::string& url, const std::string& destination, int64_t maxBytes,
                 const std::atomic<bool>& stop)
{
    // Claimed before the transfer because the sink writes each piece straight to its descriptor;
    // the body is never gathered in memory.
    const TempFileCleanerPtr temporary = ClaimTempSibling(destination);
    Transfer(url, maxBytes, stop, [&](const char* data, size_t size) {
        WriteFully(temporary->file.FD(), data, size, "FetchToFile");
    });
    if (!ReplaceItem(destination, temporary))
        throw std::runtime_error("The downloaded file could not be put in place.");
}

} // namespace PN::UpdateCheck
