#pragma once
// Fetching one URL into a file, in the background, with progress, cancelling
// and one completion report. The data goes into a temporary sibling of the
// destination, which replaces the destination only when the transfer is
// complete; a failed or cancelled download leaves the destination untouched.
//
//   auto task = PN::MakeDownloadToFileTask(url, path,
//       [](int64_t got, int64_t total) { … },            // total -1 when unknown
//       [](bool ok, const std::string& why) { … });
//   task->Cancel();                                       // no report after this
//
// Call it on the main thread; progress and completion arrive there as posted
// calls. The task keeps itself alive until its transfer ends.

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

namespace PN {

class DownloadToFileTask {
public:
    virtual ~DownloadToFileTask();
    // Stops the transfer and deletes the temporary file; neither progress nor
    // completion is reported afterwards.
    virtual void Cancel() = 0;
};

using DownloadProgress = boost::function<void(int64_t received, int64_t expected)>;
using DownloadCompletion = boost::function<void(bool success, const std::string& message)>;

// Starts the download (http and https only: IsHttpURL of Platform/Curl/CurlTransfer.h).
// When the request cannot be made, the destination's folder cannot be created
// (one level) or the temporary file cannot be opened, the completion runs
// before this returns.
boost::shared_ptr<DownloadToFileTask> MakeDownloadToFileTask(const std::string& url, const std::string& destination,
                                                             DownloadProgress progress, DownloadCompletion completion);

} // namespace PN
