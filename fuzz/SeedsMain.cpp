// The fuzz targets without libFuzzer: each is built into the ordinary build
// with this main, so that it keeps compiling, and CTest runs it over its
// committed seeds and a fixed number of mutations of each (bytes changed, cut
// short, a slice repeated, random bytes put in), drawn from a fixed seed so
// that a failure comes back the same. A target without seeds starts from
// random inputs. A crash or a sanitizer's report fails the test; the input
// that caused it is named first.
//
//   fuzz_wav [--mutations=N] FILE_OR_FOLDER...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// xorshift64: the same sequence on every machine.
struct Random {
    uint64_t state;
    uint64_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
};

Bytes Mutated(const Bytes& input, Random& random)
{
    Bytes out = input;
    const size_t steps = 1 + random.Below(4);
    for (size_t s = 0; s < steps; ++s) {
        switch (random.Below(5)) {
        case 0: // a byte changed
            if (!out.empty())
                out[random.Below(out.size())] = uint8_t(random.Next());
            break;
        case 1: // a byte at an extreme: sizes and counts at their limits
            if (!out.empty())
                out[random.Below(out.size())] = random.Below(2) ? 0xFF : 0x00;
            break;
        case 2: // cut short
            out.resize(random.Below(out.size() + 1));
            break;
        case 3: { // a slice repeated
            if (out.empty())
                break;
            const size_t from = random.Below(out.size());
            const size_t length = std::min<size_t>(1 + random.Below(64), out.size() - from);
            const Bytes slice(out.begin() + long(from), out.begin() + long(from + length));
            out.insert(out.begin() + long(random.Below(out.size() + 1)), slice.begin(), slice.end());
            break;
        }
        default: { // random bytes put in
            Bytes fresh(1 + random.Below(16));
            for (uint8_t& b : fresh)
                b = uint8_t(random.Next());
            out.insert(out.begin() + long(random.Below(out.size() + 1)), fresh.begin(), fresh.end());
            break;
        }
        }
    }
    return out;
}

void Run(const Bytes& input, const std::string& name)
{
    // Named before the run: a crash ends the process without a word of ours.
    std::fprintf(stderr, "input: %s (%zu bytes)\n", name.c_str(), input.size());
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

} // namespace

int main(int argc, char** argv)
{
    long mutations = 200;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--mutations=", 0) == 0) {
            mutations = std::strtol(arg.c_str() + 12, nullptr, 10);
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());

    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        seeds.emplace_back(path.string(), Bytes(std::istreambuf_iterator<char>(in), {}));
    }
    if (seeds.empty())
        seeds.emplace_back("(empty)", Bytes{});

    Random random{0x9E3779B97F4A7C15ull};
    for (const auto& [name, bytes] : seeds) {
        Run(bytes, name);
        for (long m = 0; m < mutations; ++m) {
            // An empty seed grows random inputs of its own.
            Bytes start = bytes;
            if (start.empty()) {
                start.resize(random.Below(512));
                for (uint8_t& b : start)
                    b = uint8_t(random.Next());
            }
            Run(Mutated(start, random), name + " mutation " + std::to_string(m + 1));
        }
    }
    std::printf("%zu seeds, %ld mutations each: no failure\n", seeds.size(), mutations);
    return 0;
}
