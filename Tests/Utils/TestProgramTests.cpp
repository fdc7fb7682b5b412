// A library's sources, and the test files of one folder, are compiled in
// batches (pn_library and pn_tests in cmake/PeltraneTargets.cmake): several
// files share a translation unit. Two file-local helpers of one name there
// either fail the build or, worse, overload each other silently (a call meant
// for one file's Sine(frames) took another's Sine(channels)). This reads every
// source and test file and names each file-local function that two files
// compiled together define.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text without comments, and with string and character literals emptied,
// so that braces and parentheses inside them do not count.
std::string CodeOnly(const std::string& text)
{
    std::string code;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos)
                break;
            code += '\n';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            ++i;
        } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"') {
            // R"delimiter( ... )delimiter"
            const size_t open = text.find('(', i);
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            i = text.find(close, open);
            if (i == std::string::npos)
                break;
            i += close.size() - 1;
            code += "\"\"";
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            size_t j = i + 1;
            while (j < text.size() && text[j] != c)
                j += text[j] == '\\' ? 2 : 1;
            i = j;
            code += std::string(2, c);
        } else {
            code += c;
        }
    }
    return code;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool StartsWithWord(const std::string& text, const std::string& word)
{
    return text.compare(0, word.size(), word) == 0 &&
           (text.size() == word.size() || !std::isalnum(static_cast<unsigned char>(text[word.size()])));
}

// The name of the function a definition's head declares ("int Foo(int a) const"
// gives "Foo"); empty when the head is no function definition.
std::string FunctionName(const std::string& head)
{
    if (head.find('=') != std::string::npos && head.find('=') < head.find('('))
        return ""; // a variable's initializer
    for (const char* word : {"class", "struct", "union", "enum", "namespace", "extern"})
        if (StartsWithWord(head, word) || head.find(std::string(" ") + word + " ") != std::string::npos)
            return "";
    const size_t paren = head.find('(');
    if (paren == std::string::npos || head.back() == ',')
        return "";
    size_t end = paren;
    while (end > 0 && std::isspace(static_cast<unsigned char>(head[end - 1])))
        --end;
    size_t start = end;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(head[start - 1])) || head[start - 1] == '_'))
        --start;
    const std::string name = head.substr(start, end - start);
    const bool macro = std::all_of(name.begin(), name.end(), [](char c) { return !std::islower(c); });
    if (name.empty() || macro || (start > 0 && head[start - 1] == ':'))
        return ""; // a macro such as TEST, or a member defined outside its class
    return name;
}

// Functions of internal linkage a file defines: those in an anonymous
// namespace, and static ones at namespace scope.
std::set<std::string> FileLocalFunctions(const std::string& text)
{
    enum Scope { kNamedNamespace, kAnonymousNamespace, kOther };
    const std::string code = CodeOnly(text);
    std::vector<Scope> scopes;
    std::set<std::string> names;
    size_t headStart = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';' || c == '}') {
            if (c == '}' && !scopes.empty())
                scopes.pop_back();
            headStart = i + 1;
        } else if (c == '#') {
            i = code.find('\n', i); // a preprocessor line
            if (i == std::string::npos)
                break;
            headStart = i + 1;
        } else if (c == '{') {
            const std::string head = Trimmed(code.substr(headStart, i - headStart));
            const bool atNamespaceScope =
                std::all_of(scopes.begin(), scopes.end(), [](Scope s) { return s != kOther; });
            if (StartsWithWord(head, "namespace")) {
                scopes.push_back(Trimmed(head.substr(9)).empty() ? kAnonymousNamespace : kNamedNamespace);
            } else {
                const bool anonymous = std::count(scopes.begin(), scopes.end(), kAnonymousNamespace) > 0;
                const std::string name = atNamespaceScope ? FunctionName(head) : "";
                if (!name.empty() && (anonymous || StartsWithWord(head, "static")))
                    names.insert(name);
                scopes.push_back(kOther);
            }
            headStart = i + 1;
        }
    }
    return names;
}

// Files that pn_tests compiles into the folder's shared program: not those
// with a main() of their own or whose tests start a JACK server.
bool InSharedProgram(const std::string& text)
{
    // Spelled in pieces, or this file would be taken for one of those.
    return text.find("\nint " "main(") == std::string::npos && text.find("On" "Jack") == std::string::npos &&
           text.find("Jack" "DummyServer") == std::string::npos;
}

} // namespace

TEST(TestPrograms, TheScanFindsFileLocalFunctions)
{
    const std::string text = R"(
        #include <x>
        static int Loose(int) { return 0; }
        namespace {
        std::vector<float> Sine(int frames, double hz = 440) { return {}; }
        const Fixture kCases[] = {{1, "a{"}, {2, "}"}};
        struct Helper { int Member() const { return 1; } };
        template <typename T> T Twice(T v) { return v + v; }
        } // namespace
        namespace PN { void Public() {} }
        TEST(Suite, Name) { auto l = [] { return Inner(1); }; }
        int Helper::Outside() { return 2; }
    )";
    EXPECT_EQ(FileLocalFunctions(text), (std::set<std::string>{"Loose", "Sine", "Twice"}));
}

// The folder whose files are compiled together with the file at `path`: a
// library's folder (with its sub-folders that are no library of their own),
// or a test folder's shared program; empty for a file compiled alone.
fs::path CompiledWith(const fs::path& path, const std::string& text)
{
    for (fs::path folder = path.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        const fs::path lists = folder / "CMakeLists.txt";
        if (!fs::exists(lists))
            continue;
        const std::string rules = ReadText(lists);
        if (rules.find("pn_library(") != std::string::npos)
            return folder;
        if (rules.find("pn_tests(") != std::string::npos && folder == path.parent_path() && InSharedProgram(text))
            return folder;
        return {};
    }
    return {};
}

TEST(TestPrograms, NoTwoFilesCompiledTogetherDefineTheSameFileLocalFunction)
{
    // gtest's printers are overloads by the printed type, distinct by design.
    const std::set<std::string> overloadsByDesign = {"PrintTo"};
    std::map<fs::path, std::map<std::string, std::vector<std::string>>> byUnit;
    for (const char* top : {"Sources", "Tests"})
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(PN_SOURCE_DIR) / top)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".cpp")
                continue;
            const std::string text = ReadText(entry.path());
            const fs::path unit = CompiledWith(entry.path(), text);
            if (unit.empty())
                continue;
            for (const std::string& name : FileLocalFunctions(text))
                if (!overloadsByDesign.count(name))
                    byUnit[unit][name].push_back(fs::relative(entry.path(), unit).string());
        }
    std::string clashes;
    for (const auto& [unit, names] : byUnit)
        for (const auto& [name, files] : names)
            if (files.size() > 1) {
                clashes += fs::relative(unit, PN_SOURCE_DIR).string() + ": " + name + " in";
                for (const std::string& file : files)
                    clashes += " " + file;
                clashes += "\n";
            }
    EXPECT_TRUE(clashes.empty()) << "Give each file's helper a name of its own:\n" << clashes;
    EXPECT_GT(byUnit.size(), 20u) << "the scan found almost no file-local functions under " << PN_SOURCE_DIR;
}
