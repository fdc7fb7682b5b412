#include "Speech/SherpaArchive.h"

#include "Speech/PipedChildProcess.h"
#include "Speech/SherpaModels.h"
#include "Utils/FDHandle.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <bzlib.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace PN {

const char* const kTarProgram = "/usr/bin/tar";

namespace {

namespace fs = std::filesystem;

constexpr size_t kInputBlock = 65536;
constexpr size_t kOutputBlock = 262144;
constexpr size_t kDigestLimit = 300;
constexpr size_t kOutputReadLimit = 4096;

const char kIncompleteFile[] = "The downloaded file is incomplete. Please check your internet connection and try again.";

std::string SystemMessage(int error) { return std::strerror(error); }

// The bzip2 decompressor of one stream; a following stream gets a new one.
class Decompressor {
public:
    ~Decompressor() { End(); }
    bool Begin()
    {
        End();
        std::memset(&stream_, 0, sizeof stream_);
        started_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
        return started_;
    }
    void End()
    {
        if (started_)
            BZ2_bzDecompressEnd(&stream_);
        started_ = false;
    }
    bz_stream& Stream() { return stream_; }

private:
    bz_stream stream_{};
    bool started_ = false;
};

std::string BzipErrorText(int code)
{
    if (code == BZ_DATA_ERROR_MAGIC || code == BZ_DATA_ERROR)
        return "The downloaded file is damaged. Please try again.";
    if (code == BZ_MEM_ERROR)
        return "Out of memory while unpacking the model";
    return "The downloaded file could not be unpacked";
}

enum class Feed { Done, Failed, Cancelled };

// Decompresses the archive into tar's input. The archive is complete only
// when the file ends right after a stream's end: a stream that ends exactly
// at the end of a read may be followed by another one (or by damage) in the
// next read.
Feed FeedArchive(int archive, uint64_t total, PipedChildProcess& tar,
                 const std::function<bool(uint64_t, uint64_t)>& progress, std::string& error)
{
    std::vector<char> input(kInputBlock), output(kOutputBlock);
    Decompressor decompressor;
    if (!decompressor.Begin()) {
        error = "Couldn't start the bzip2 decompressor";
        return Feed::Failed;
    }
    if (progress && !progress(0, total))
        return Feed::Cancelled;
    bool atStreamEnd = false; // the last stream ended with the last block read
    uint64_t read = 0;
    for (;;) {
        ssize_t got;
        do
            got = ::read(archive, input.data(), input.size());
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            error = "Error reading downloaded archive";
            return Feed::Failed;
        }
        if (got == 0) {
            if (atStreamEnd)
                return Feed::Done;
            error = kIncompleteFile;
            return Feed::Failed;
        }
        if (atStreamEnd && !decompressor.Begin()) {
            error = "Couldn't start the bzip2 decompressor";
            return Feed::Failed;
        }
        atStreamEnd = false;
        bz_stream& stream = decompressor.Stream();
        stream.next_in = input.data();
        stream.avail_in = unsigned(got);
        for (;;) {
            stream.next_out = output.data();
            stream.avail_out = unsigned(output.size());
            const int result = BZ2_bzDecompress(&stream);
            if (result != BZ_OK && result != BZ_STREAM_END) {
                error = BzipErrorText(result);
                PN_LOG_ERROR << "bzip2 error " << result << " unpacking the model";
                return Feed::Failed;
            }
            const size_t produced = output.size() - stream.avail_out;
            if (produced > 0 && !tar.Write(output.data(), produced))
                return Feed::Failed; // tar's own output says why
            if (result == BZ_STREAM_END) {
                if (stream.avail_in == 0) {
                    atStreamEnd = true;
                    break;
                }
                // Another stream follows in this block.
                char* rest = stream.next_in;
                const unsigned restSize = stream.avail_in;
                if (!decompressor.Begin()) {
                    error = "Couldn't start the bzip2 decompressor";
                    return Feed::Failed;
                }
                decompressor.Stream().next_in = rest;
                decompressor.Stream().avail_in = restSize;
                continue;
            }
            if (produced == 0 && stream.avail_in == 0)
                break;
        }
        read += uint64_t(got);
        if (progress && !progress(read, total))
            return Feed::Cancelled;
    }
}

// The folder tar unpacks into: a fresh sibling of the model folder on the
// same file system, so that it can take the model folder's place in one
// rename. Empty with errno when it cannot be made. What an unpacking of the
// same model that never ended (the program was killed) left goes first: one
// installation of a model runs at a time.
std::string MakeStagingFolder(const std::string& id)
{
    const std::string prefix = "." + id + ".unpack-";
    std::error_code stop, ignored;
    for (fs::directory_iterator it(SherpaModelsFolder(), stop), end; !stop && it != end; it.increment(stop))
        if (it->path().filename().string().rfind(prefix, 0) == 0)
            fs::remove_all(it->path(), ignored);
    std::string name = SherpaModelsFolder() + "/" + prefix + "XXXXXX";
    return mkdtemp(name.data()) ? name : std::string();
}

// What tar left must stay inside the folder: no link that leads out of it
// and nothing but folders, files and links. tar already refuses member names
// with ".." and strips leading slashes; this also covers links made by the
// archive's own entries.
bool CheckUnpackedTree(const std::string& root, std::string& error)
{
    std::error_code failure;
    const fs::path base = fs::path(root).lexically_normal();
    for (fs::recursive_directory_iterator it(root, failure), end; !failure && it != end; it.increment(failure)) {
        const fs::file_status status = it->symlink_status(failure);
        if (failure)
            break;
        const fs::path relative = it->path().lexically_relative(base);
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(it->path(), failure);
            if (failure)
                break;
            const fs::path resolved = (it->path().parent_path() / target).lexically_normal();
            const fs::path inside = resolved.lexically_relative(base);
            if (target.is_absolute() || inside.empty() || *inside.begin() == "..") {
                error = "The archive holds a link that leads outside the model folder: " + relative.string();
                return false;
            }
        } else if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
            error = "The archive holds an entry that is neither a file, a folder nor a link: " + relative.string();
            return false;
        }
    }
    if (failure) {
        error = "Couldn't check the unpacked model: " + failure.message();
        return false;
    }
    return true;
}

bool HasModelFiles(const SherpaModelSpec& spec, const std::string& folder)
{
    for (const char* name : {spec.encoder, spec.decoder, spec.joiner, spec.tokens}) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(folder + "/" + name, error)))
            return false;
    }
    return true;
}

// Puts the unpacked folder in the model folder's place in one step; the old
// model folder (with the archive) ends at `staging` and is removed.
bool Publish(const std::string& staging, const std::string& folder, std::string& error)
{
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
            error = "Couldn't move the unpacked model into place: " + SystemMessage(errno);
            return false;
        }
        // A file system without exchange: the old folder goes aside first.
        const std::string aside = staging + ".old";
        if (rename(folder.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            error = "Couldn't move the unpacked model into place: " + SystemMessage(errno);
            return false;
        }
        if (rename(staging.c_str(), folder.c_str()) != 0) {
            error = "Couldn't move the unpacked model into place: " + SystemMessage(errno);
            rename(aside.c_str(), folder.c_str());
            return false;
        }
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    }
    SyncFolder(SherpaModelsFolder());
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return true;
}

} // namespace

std::string DigestToolOutput(const std::string& output)
{
    std::string digest;
    for (const char c : output) {
        if (c == '\t' || c == '\n' || c == '\r') {
            if (!digest.empty() && digest.back() != ' ')
                digest += ' ';
        } else {
            digest += c;
        }
    }
    while (!digest.empty() && digest.back() == ' ')
        digest.pop_back();
    if (digest.size() > kDigestLimit)
        digest = digest.substr(0, kDigestLimit) + "...";
    return digest;
}

bool ExtractSherpaArchive(const std::string& id, const std::string& archivePath,
                          std::function<bool(uint64_t done, uint64_t total)> progress, std::string& error)
{
    error.clear();
    const SherpaModelSpec* spec = FindSherpaModel(id);
    if (!spec) {
        error = "Unknown sherpa model id: " + id;
        return false;
    }
    const std::string folder = SherpaModelFolder(id);
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
        error = "Couldn't create model folder: " + made.message();
        return false;
    }

    struct stat status;
    if (stat(archivePath.c_str(), &status) != 0) {
        PN_LOG_ERROR << "Sherpa model " << id << ": couldn't stat the " << "downloaded archive: "
                     << SystemMessage(errno);
    } else if (uint64_t(status.st_size) < spec->archiveSize) {
        error = "The download is incomplete: got " + std::to_string(uint64_t(status.st_size)) + " of " +
                std::to_string(spec->archiveSize) +
                " bytes. Please check your internet connection and try again.";
        return false;
    } else if (uint64_t(status.st_size) > spec->archiveSize) {
        PN_LOG_WARN << "Sherpa model " << id << ": archive is " << uint64_t(status.st_size) << " bytes, expected "
                    << spec->archiveSize;
    }

    FDHandle archive(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!archive.Valid()) {
        error = "Couldn't open downloaded archive";
        return false;
    }
    if (fstat(archive.FD(), &status) != 0) {
        error = "Couldn't stat downloaded archive";
        return false;
    }
    const uint64_t total = uint64_t(status.st_size);

    const std::string staging = MakeStagingFolder(id);
    if (staging.empty()) {
        error = "Couldn't create model folder: " + SystemMessage(errno);
        return false;
    }
    // Whatever goes wrong from here, the half-unpacked folder goes with it.
    std::unique_ptr<const std::string, void (*)(const std::string*)> cleanup(&staging, [](const std::string* path) {
        std::error_code ignored;
        fs::remove_all(*path, ignored);
    });

    SigPipeBlocker quietPipe;
    PipedChildProcess tar;
    // Never as another user's files or with the archive's modes: as root tar
    // would otherwise restore both.
    const PipedChildProcess::StartResult started = tar.Start(
        kTarProgram, {"tar", "-xf", "-", "-C", staging, "--strip-components=1", "--no-same-owner", "--no-same-permissions"});
    if (started != PipedChildProcess::StartResult::Started) {
        error = started == PipedChildProcess::StartResult::NoPipe ? "CreatePipe failed"
                                                                  : "CreateProcess failed for tar.exe";
        return false;
    }

    const Feed fed = FeedArchive(archive.FD(), total, tar, progress, error);
    if (fed == Feed::Cancelled)
        tar.Kill();
    const int exitCode = tar.Wait();
    archive = FDHandle();

    if (fed == Feed::Cancelled) {
        error = "cancelled";
        return false;
    }
    if (exitCode != 0 || fed == Feed::Failed) {
        const std::string digest = DigestToolOutput(tar.Output(kOutputReadLimit));
        if (!digest.empty())
            PN_LOG_ERROR << "tar.exe: " << digest;
        if (fed == Feed::Failed) {
            if (error.empty())
                error = "Failed to feed archive to tar.exe";
        } else {
            error = "tar.exe exited with code " + std::to_string(unsigned(exitCode));
        }
        if (!digest.empty())
            error += ": " + digest;
        return false;
    }
    if (!CheckUnpackedTree(staging, error))
        return false;
    if (!HasModelFiles(*spec, staging)) {
        error = "Archive extracted but expected files are missing";
        return false;
    }
    if (!Publish(staging, folder, error))
        return false;
    return true;
}

} // namespace PN
