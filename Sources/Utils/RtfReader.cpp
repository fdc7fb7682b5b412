/*
 * Rich text bytes become plain text plus runs of equal formatting, in one forward pass. Read
 * splits the input into braces, control words and plain bytes, and a stack of states holds the
 * destination and format in force, so that a closing brace brings back what held before its group.
 * Font and colour tables are gathered on the way and looked up at the moment a word refers to
 * them, so they must come before the text that uses them. Body text ends in Append, which opens a
 * new run when the format changes. Unknown words are ignored; too much nesting or input throws
 * RtfError.
 */
#include "Utils/RtfReader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace PN {

namespace {

// Bytes 0x80..0x9F of Windows code page 1252, which nearly every writer
// declares; other bytes read as Latin-1.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Byte 0x93 picks entry 19, which is 0x201C, a left double quote; 0xE9 is outside the table and
// stays 0xE9.
char32_t FromCodePage(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return kCp1252High[byte - 0x80];
    return byte;
}

// Groups whose text is never shown.
bool IsSkippedDestination(std::string_view word)
{
    static const char* const kSkipped[] = {
        "stylesheet", "info",     "pict",      "object",    "header",     "footer",   "headerl",  "headerr",
        "headerf",    "footerl",  "footerr",   "footerf",   "footnote",   "annotation", "fldinst", "xe",
        "tc",         "listtable", "listoverridetable", "rsidtbl", "revtbl", "filetbl", "themedata",
        "colorschememapping", "latentstyles", "datastore", "generator", "xmlnstbl", "pgdsctbl",
        "nonshppict", "shppict",  "shp",       "bkmkstart", "bkmkend",    "template", "operator", "author",
        "title",      "subject",  "keywords",  "comment",   "doccomm",    "company",  "mmathPr"};
    for (const char* skipped : kSkipped)
        if (word == skipped)
            return true;
    return false;
}

// Where bytes go: into the text, nowhere, into fonts_ or into colours_.
enum class Destination { Body, Skip, FontTable, ColourTable };

// Copied at each opening brace and dropped at the closing one, so a setting kept here ends with
// its group. What must outlive a group, such as the tables, belongs in Reader.
struct State {
    Destination destination = Destination::Body;
    RtfRun format;
    int font = -1;
    int colourIndex = -1;
    int backgroundIndex = -1;
    // Characters of fallback text that follow each \uN.
    int unicodeSkip = 1;
};

// Good for one Read, which moves the document out. It only views the input, so the bytes must
// outlive it.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    RtfDocument Read()
    {
        // EndGroup never pops this bottom state, so Top() is valid even after surplus closing
        // braces.
        stack_.push_back(State());
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '{') {
                // The bottom state counts too, so at most kRtfMaxDepth - 1 groups can be open at
                // once.
                if (stack_.size() >= size_t(kRtfMaxDepth))
                    throw RtfError("the rich text nests groups too deeply");
                stack_.push_back(stack_.back());
                groupStart_ = true;
                continue;
            }
            if (c == '}') {
                EndGroup();
                groupStart_ = false;
                continue;
            }
            // True only for what directly follows an opening brace, the one place where a word can
            // name a skipped destination.
            const bool first = groupStart_;
            groupStart_ = false;
            if (c == '\\') {
                ControlWord(first);
                continue;
            }
            // Raw line breaks only lay out the source; those of the text come from words such as
            // \par.
            if (c == '\r' || c == '\n')
                continue;
            Byte(static_cast<unsigned char>(c));
        }
        // A high surrogate still waiting for its other half at the end of the input becomes
        // U+FFFD.
        FlushHighSurrogate();
        return std::move(doc_);
    }

private:
    State& Top() { return stack_.back(); }

    void EndGroup()
    {
        // Closes a font entry that had no semicolon; after one, currentFont_ is -1 and this stores
        // nothing. It must run before the pop, while the top state is still that of the table.
        if (Top().destination == Destination::FontTable)
            FinishFontName();
        if (stack_.size() > 1)
            stack_.pop_back();
    }

    // A number after a control word, clamped to the range of int.
    bool Number(long long& value)
    {
        const size_t begin = pos_;
        bool negative = false;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        const size_t digits = pos_;
        long long v = 0;
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
            // The cap keeps v * 10 from overflowing however many digits follow: 99999999999 stops
            // at 4294967296 and is then clamped to 2147483647.
            v = std::min<long long>(v * 10 + (in_[pos_] - '0'), 1LL << 32);
            ++pos_;
        }
        // A minus sign without digits is no number: the position goes back, so that \par-x still
        // shows the "-x".
        if (pos_ == digits) {
            pos_ = begin;
            return false;
        }
        value = std::clamp<long long>(negative ? -v : v, -2147483648LL, 2147483647LL);
        return true;
    }

    // Starts just after the backslash. The word, its number and one space are consumed before
    // anything acts on them.
    void ControlWord(bool firstInGroup)
    {
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            ControlSymbol(c);
            return;
        }
        const size_t begin = pos_;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) && pos_ - begin < 32)
            ++pos_;
        const std::string_view word = in_.substr(begin, pos_ - begin);
        long long parameter = 0;
        const bool hasParameter = Number(parameter);
        // One space only ends the word; a second one is text.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        // Groups inside inherit Skip with the copied state, and the closing brace of this group
        // ends it.
        if (firstInGroup && IsSkippedDestination(word)) {
            Top().destination = Destination::Skip;
            return;
        }
        Word(word, hasParameter, static_cast<int>(parameter));
    }

    void ControlSymbol(char c)
    {
        switch (c) {
        case '\\': case '{': case '}':
            Character(static_cast<unsigned char>(c));
            break;
        case '\'': {
            int value = 0;
            int digits = 0;
            // Takes one or two hex digits: \'e9 gives 14 * 16 + 9 = 233.
            while (digits < 2 && pos_ < in_.size() && std::isxdigit(static_cast<unsigned char>(in_[pos_]))) {
                const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(in_[pos_++])));
                value = value * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
                ++digits;
            }
            // Goes through Byte rather than Character, so that escapes also work in font names and
            // follow the code page.
            if (digits > 0)
                Byte(static_cast<unsigned char>(value));
            break;
        }
        // Skips the group whatever its word, except that a following fonttbl or colortbl sets its
        // own destination again.
        case '*':
            Top().destination = Destination::Skip;
            break;
        case '~':
            Character(0xA0);
            break;
        case '_':
            Character(0x2011);
            break;
        // With a CR LF pair, the CR gives the newline here and Read then passes over the LF, so
        // only one appears.
        case '\r': case '\n':
            Character('\n');
            break;
        default:
            break; // \- and the symbols nobody shows
        }
    }

    // The order of the tests matters: the table words and \f are handled in every destination,
    // while those after the Body test act on shown text only.
    void Word(std::string_view word, bool hasParameter, int parameter)
    {
        State& s = Top();
        // For switches: \b and \b1 turn bold on, \b0 turns it off.
        const int on = hasParameter ? parameter : 1;
        if (word == "fonttbl") {
            s.destination = Destination::FontTable;
        } else if (word == "colortbl") {
            s.destination = Destination::ColourTable;
            // Runs already made hold colour values, not indexes, so a new table does not alter
            // them.
            colours_.clear();
            colourPending_ = 0;
            colourHasValue_ = false;
        } else if (s.destination == Destination::ColourTable) {
            ColourComponent(word, parameter);
        } else if (word == "f") {
            // In the font table \f opens an entry whose name follows as text; elsewhere it selects
            // a font, and an unknown number gives an empty face.
            s.font = parameter;
            if (s.destination == Destination::FontTable) {
                currentFont_ = parameter;
                fontName_.clear();
            } else {
                const auto found = fonts_.find(parameter);
                s.format.face = found == fonts_.end() ? std::string() : found->second;
            }
        } else if (s.destination != Destination::Body) {
            return;
        } else if (word == "par" || word == "line" || word == "sect" || word == "page") {
            Character('\n');
        } else if (word == "tab") {
            Character('\t');
        } else if (word == "u") {
            Unicode(parameter);
        } else if (word == "uc") {
            s.unicodeSkip = std::clamp(parameter, 0, 16);
        } else if (word == "plain") {
            // Everything but the face goes back to the defaults of RtfRun; unicodeSkip is not part
            // of the format and stays.
            const std::string face = s.format.face;
            s.format = RtfRun();
            s.format.face = face;
        } else if (word == "b") {
            s.format.bold = on != 0;
        } else if (word == "i") {
            s.format.italic = on != 0;
        } else if (word == "fs") {
            // Half points; sizes outside what anyone sets keep the old one.
            if (hasParameter && parameter > 0 && parameter <= 3276)
                s.format.heightTwips = parameter * 10;
        } else if (word == "cf") {
            s.format.colour = ColourAt(parameter);
        } else if (word == "cb" || word == "highlight") {
            s.format.background = ColourAt(parameter);
        } else if (word == "emdash") {
            Character(0x2014);
        } else if (word == "endash") {
            Character(0x2013);
        } else if (word == "lquote") {
            Character(0x2018);
        } else if (word == "rquote") {
            Character(0x2019);
        } else if (word == "ldblquote") {
            Character(0x201C);
        } else if (word == "rdblquote") {
            Character(0x201D);
        } else if (word == "bullet") {
            Character(0x2022);
        }
    }

    // Gives -1 both for an index outside the table and for an entry that set no component.
    int32_t ColourAt(int index) const
    {
        if (index < 0 || size_t(index) >= colours_.size())
            return -1;
        return colours_[size_t(index)];
    }

    // Builds 0xRRGGBB one byte at a time, in any order: red 255, green 128 and blue 0 give
    // 0xFF8000.
    void ColourComponent(std::string_view word, int value)
    {
        const int v = std::clamp(value, 0, 255);
        if (word == "red")
            colourPending_ = (colourPending_ & 0x00FFFF) | (v << 16);
        else if (word == "green")
            colourPending_ = (colourPending_ & 0xFF00FF) | (v << 8);
        else if (word == "blue")
            colourPending_ = (colourPending_ & 0xFFFF00) | v;
        else
            return;
        // Set even for a zero, which tells black (\red0\green0\blue0;) from an empty entry.
        colourHasValue_ = true;
    }

    void Unicode(int value)
    {
        // Negative values are the upper half of the 16-bit range.
        const char32_t unit = static_cast<char32_t>(value < 0 ? value + 65536 : value) & 0xFFFF;
        if (unit >= 0xD800 && unit < 0xDC00) {
            // Two high halves in a row: the earlier one can no longer be paired and becomes
            // U+FFFD.
            FlushHighSurrogate();
            highSurrogate_ = unit;
        } else if (unit >= 0xDC00 && unit < 0xE000) {
            if (highSurrogate_) {
                const char32_t cp = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00);
                highSurrogate_ = 0;
                Append(cp);
            } else {
                Append(0xFFFD);
            }
        } else {
            Append(unit);
        }
        // Also done after a stored high half, since its fallback stands between the two halves and
        // would otherwise be taken as text.
        SkipFallback(Top().unicodeSkip);
    }

    // The fallback after \uN: characters, \'hh escapes and other control
    // words each count as one; a group boundary ends it.
    void SkipFallback(int count)
    {
        while (count > 0 && pos_ < in_.size()) {
            const char c = in_[pos_];
            // The brace is left unread, so that Read still opens or closes the group.
            if (c == '{' || c == '}')
                return;
            if (c == '\r' || c == '\n') {
                ++pos_;
                continue;
            }
            ++pos_;
            if (c == '\\' && pos_ < in_.size()) {
                const char next = in_[pos_];
                if (next == '\'') {
                    // Passes the quote and two hex digits, but not the end of the input.
                    pos_ = std::min(in_.size(), pos_ + 3);
                } else if (std::isalpha(static_cast<unsigned char>(next))) {
                    while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])))
                        ++pos_;
                    long long ignored = 0;
                    // The number and the space belong to the word, so all of it counts as one.
                    Number(ignored);
                    if (pos_ < in_.size() && in_[pos_] == ' ')
                        ++pos_;
                } else {
                    ++pos_;
                }
            }
            --count;
        }
    }

    void Byte(unsigned char byte)
    {
        State& s = Top();
        if (s.destination == Destination::FontTable) {
            if (byte == ';')
                FinishFontName();
            else if (fontName_.size() < 256)
                fontName_.push_back(static_cast<char>(byte));
            return;
        }
        if (s.destination == Destination::ColourTable) {
            // An entry's index is its place in the table: in ";\red255;" entry 0 is -1 and entry 1
            // is 0xFF0000.
            if (byte == ';') {
                if (colours_.size() < 65536)
                    colours_.push_back(colourHasValue_ ? colourPending_ : -1);
                colourPending_ = 0;
                colourHasValue_ = false;
            }
            return;
        }
        Character(FromCodePage(byte));
    }

    // Reached from the semicolon and from the closing brace. Trailing spaces are cut, and a number
    // listed again takes the later name.
    void FinishFontName()
    {
        if (currentFont_ >= 0 && !fontName_.empty() && fonts_.size() < 65536) {
            while (!fontName_.empty() && fontName_.back() == ' ')
                fontName_.pop_back();
            fonts_[currentFont_] = fontName_;
        }
        currentFont_ = -1;
        fontName_.clear();
    }

    void Character(char32_t c)
    {
        if (Top().destination != Destination::Body)
            return;
        // An unpaired high half comes before c in the input, so its U+FFFD must go out first.
        FlushHighSurrogate();
        Append(c);
    }

    void FlushHighSurrogate()
    {
        if (highSurrogate_) {
            highSurrogate_ = 0;
            Append(0xFFFD);
        }
    }

    // The runs cover the text without gaps or overlap: "ab" plain and "c" bold give start 0,
    // length 2 and start 2, length 1. A format that is changed and changed back with no text
    // between leaves no run.
    void Append(char32_t c)
    {
        if (Top().destination != Destination::Body)
            return;
        const RtfRun& format = Top().format;
        if (doc_.runs.empty() || !doc_.runs.back().SameFormat(format)) {
            RtfRun run = format;
            run.start = doc_.text.size();
            run.length = 0;
            doc_.runs.push_back(std::move(run));
        }
        doc_.text.push_back(c);
        ++doc_.runs.back().length;
    }

    std::string_view in_;
    size_t pos_ = 0;
    bool groupStart_ = false;
    std::vector<State> stack_;
    RtfDocument doc_;
    std::vector<int32_t> colours_;
    int32_t colourPending_ = 0;
    bool colourHasValue_ = false;
    std::map<int, std::string> fonts_;
    // -1 while no font entry is open.
    int currentFont_ = -1;
    std::string fontName_;
    // 0 when no high half is waiting.
    char32_t highSurrogate_ = 0;
};

} // namespace

bool RtfRun::SameFormat(const RtfRun& other) const
{
    // start and length are left out: they tell where a run lies, not how it looks.
    return heightTwips == other.heightTwips && bold == other.bold && italic == other.italic &&
           colour == other.colour && background == other.background && face == other.face;
}

bool LooksLikeRtf(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i])))
        ++i;
    // Tests the opening only, so a true result does not mean that ReadRtf accepts the bytes. Input
    // of nothing but white space leaves an empty piece here and gives false.
    return bytes.substr(i, 5) == "{\\rtf";
}

RtfDocument ReadRtf(std::string_view bytes)
{
    if (bytes.size() > kRtfMaxBytes)
        throw RtfError("the rich text is larger than " + std::to_string(kRtfMaxBytes >> 20) + " MB");
    return Reader(bytes).Read();
}

} // namespace PN
