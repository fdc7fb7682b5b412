#include "Win/UTF8Path.h"

#include "Support/Diagnostics.h"

#include <wx/string.h>

namespace {

const std::string kComposed = "caf\xC3\xA9";   // café, é as one code point
const std::string kDecomposed = "cafe\xCC\x81"; // e + combining acute

wxString FromUTF8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

// Python's own normaliser as the oracle: every text in `form`, in one run.
std::vector<std::string> PythonNormalized(const std::string& form, const std::vector<std::string>& texts)
{
    PNTest::ScratchFolder out;
    std::vector<std::string> args{"/usr/bin/python3", "-c",
                                  "import sys, unicodedata\n"
                                  "for t in sys.argv[2:]:\n"
                                  "    sys.stdout.buffer.write(unicodedata.normalize(sys.argv[1], t).encode() + b'\\0')",
                                  form};
    args.insert(args.end(), texts.begin(), texts.end());
    EXPECT_EQ(PNTest::RunToolWith(args, PNTest::OutputTo(out / "normalized")).exitCode, 0);
    std::vector<std::string> results;
    std::string all = PNTest::ReadFile(out / "normalized");
    for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        results.push_back(all.substr(start, end - start));
    return results;
}

} // namespace

TEST(UTF8Path, NormalisationAgreesWithPython)
{
    const std::vector<std::string> texts{kComposed, kDecomposed, "\xC3\x85ngstr\xC3\xB6m", "\xEF\xAC\x81le",
                                         "\xED\x95\x9C\xEA\xB8\x80", "plain ascii", ""};
    const auto nfc = PythonNormalized("NFC", texts);
    const auto nfd = PythonNormalized("NFD", texts);
    ASSERT_EQ(nfc.size(), texts.size());
    ASSERT_EQ(nfd.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(PN::NFCUTF8(FromUTF8(texts[i])), nfc[i]) << texts[i];
        EXPECT_EQ(PN::NFDUTF8(FromUTF8(texts[i])), nfd[i]) << texts[i];
    }
}

// A path is the bytes on disk: given as it is unless it names nothing and
// another normal form of it names something.
TEST(UTF8Path, TheGivenPathUnlessOnlyAnotherFormExists)
{
    PNTest::ScratchFolder dir;
    PNTest::WriteFile(dir / (kDecomposed + ".wav"), "nfd only");
    PNTest::WriteFile(dir / ("b-" + kComposed + ".wav"), "nfc");
    PNTest::WriteFile(dir / ("b-" + kDecomposed + ".wav"), "nfd");
    std::filesystem::create_directory(dir / ("dir-" + kDecomposed));
    std::filesystem::create_directory(dir / kDecomposed);
    PNTest::WriteFile(dir / (kDecomposed + "/" + kComposed + ".wav"), "nfc in an nfd folder");
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {dir / (kComposed + ".wav"), dir / (kDecomposed + ".wav")},                    // only the NFD file exists
        {dir / ("b-" + kDecomposed + ".wav"), dir / ("b-" + kDecomposed + ".wav")},    // both exist: as given
        {dir / ("b-" + kComposed + ".wav"), dir / ("b-" + kComposed + ".wav")},
        {dir / ("dir-" + kComposed), dir / ("dir-" + kDecomposed)},                    // a folder counts too
        {dir / (kDecomposed + "/" + kComposed + ".wav"), dir / (kDecomposed + "/" + kComposed + ".wav")}, // mixed
        {dir / ("none-" + kDecomposed), dir / ("none-" + kDecomposed)},                // nothing exists: as given
        {kDecomposed + ".wav", kDecomposed + ".wav"},                                  // relative, not here
        {"C:/", "C:/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PN::ToUTF8Path(FromUTF8(c.path)), c.expected) << c.path;
}

TEST(UTF8Path, UnconvertibleTextGivesEmpty)
{
    wxString loneSurrogate;
    loneSurrogate += wxUniChar(0xD800);
    loneSurrogate += "x";
    EXPECT_EQ(PN::ToUTF8Path(loneSurrogate), "");
}
