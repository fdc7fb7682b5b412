#include "SoundFile/support/ChunkTestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sndfile.h>
#include <spawn.h>
#include <cstring>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace PN::ChunkTest {

ToolResult RunProgram(const std::vector<std::string>& args)
{
    ToolResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return result;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.output.append(buffer, size_t(got));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pn-chunks-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

namespace {
template <typename T>
std::string Little(T value)
{
    std::string bytes;
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes.push_back(char(uint64_t(value) >> (8 * i) & 0xff));
    return bytes;
}
template <typename T>
std::string Big(T value)
{
    std::string bytes = Little(value);
    return std::string(bytes.rbegin(), bytes.rend());
}
} // namespace

std::string LE16(uint16_t value) { return Little(value); }
std::string LE32(uint32_t value) { return Little(value); }
std::string LE64(uint64_t value) { return Little(value); }
std::string BE16(uint16_t value) { return Big(value); }
std::string BE32(uint32_t value) { return Big(value); }
std::string BE64(uint64_t value) { return Big(value); }

std::string RiffChunk(const std::string& id, const std::string& body, bool pad)
{
    std::string chunk = id + LE32(uint32_t(body.size())) + body;
    if (pad && body.size() % 2)
        chunk.push_back('\0');
    return chunk;
}

std::string AiffChunk(const std::string& id, const std::string& body, bool pad)
{
    std::string chunk = id + BE32(uint32_t(body.size())) + body;
    if (pad && body.size() % 2)
        chunk.push_back('\0');
    return chunk;
}

std::string WaveFile(const std::string& chunks, const std::string& tag)
{
    return tag + LE32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

std::string FmtBody(int channels, uint32_t frameRate, int bits)
{
    const uint16_t align = uint16_t(channels * bits / 8);
    return LE16(1) + LE16(uint16_t(channels)) + LE32(frameRate) + LE32(frameRate * align) + LE16(align) +
           LE16(uint16_t(bits));
}

std::string FormFile(const std::string& chunks, const std::string& type)
{
    return "FORM" + BE32(uint32_t(4 + chunks.size())) + type + chunks;
}

bool WriteWithLibsndfile(const std::string& path, int format, int frames, const std::vector<Cue>& cues)
{
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    bool ok = true;
    if (!cues.empty()) {
        SF_CUES list{};
        list.cue_count = uint32_t(cues.size());
        for (size_t i = 0; i < cues.size() && i < 100; ++i) {
            SF_CUE_POINT& point = list.cue_points[i];
            point.indx = int32_t(i + 1);
            point.position = cues[i].position;
            point.fcc_chunk = 0x61746164; // "data"
            point.sample_offset = cues[i].position;
            std::strncpy(point.name, cues[i].name.c_str(), sizeof point.name - 1);
        }
        ok = sf_command(file, SFC_SET_CUE, &list, sizeof list) == SF_TRUE;
    }
    std::vector<short> silence(size_t(frames), 0);
    ok = ok && sf_write_short(file, silence.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

std::string MarkChunkBody(const std::vector<std::pair<uint32_t, std::string>>& markers, uint16_t count,
                          bool bigEndian)
{
    std::string body = bigEndian ? BE16(count) : LE16(count);
    for (size_t i = 0; i < markers.size(); ++i) {
        body += bigEndian ? BE16(uint16_t(i + 1)) + BE32(markers[i].first)
                          : LE16(uint16_t(i + 1)) + LE32(markers[i].first);
        const std::string& name = markers[i].second;
        body += char(name.size()) + name;
        if (name.size() % 2 == 0)
            body += '\0';
    }
    return body;
}

std::vector<std::string> DescribeMarkers(const Markers& markers)
{
    std::vector<std::string> items;
    for (const Marker& marker : markers.List())
        items.push_back(std::to_string(marker.Position()) + ":" + marker.Name());
    return items;
}

int64_t FindChunk(const std::string& file, const std::string& id)
{
    if (file.size() < 12)
        return -1;
    const bool big = file.compare(0, 4, "FORM") == 0;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(file.data() + at + 4);
        const uint64_t size = big ? (uint64_t(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3])
                                  : (uint64_t(s[3]) << 24 | s[2] << 16 | s[1] << 8 | s[0]);
        if (file.compare(at, 4, id) == 0)
            return int64_t(at);
        at += 8 + size + (size & 1);
    }
    return -1;
}

} // namespace PN::ChunkTest
