/*
 * Turns numeric codes into constant names for log output, and tests whether a file is locked. The
 * two name functions share one search and differ only in the table they pass to it; what they
 * return are string literals, so callers must not free them. The mask printer has a table of its
 * own and tests bits instead of comparing whole numbers, so one mask can give several lines or
 * none. The lock test stands apart from these: it opens the file, probes for two kinds of lock and
 * closes it again. Nothing is remembered between calls, so they can come in any order.
 */
#include "Win/WindowsDiagnostics.h"
#include "Utils/StdoutArchive.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <unistd.h>

namespace PN {
namespace {

// One table row, read in two ways: Lookup compares the whole code, while PrintCharFormatMask
// treats it as a bit to test.
struct NamedCode {
    // Unsigned because the mask table holds 0x80000000, which does not fit a 32-bit int and would
    // be rejected as a narrowing conversion inside the braces.
    unsigned int code;
    // Points to a string literal, which lives as long as the program, so it can be returned
    // without a copy.
    const char* name;
};

// Ranges are listed by their end points only: 0x200 and 0x2FF have names, but a number between
// them such as 0x201 comes out as "Unknown".
const NamedCode kClipboardFormats[] = {
    {1, "CF_TEXT"},          {2, "CF_BITMAP"},           {3, "CF_METAFILEPICT"},   {4, "CF_SYLK"},
    {5, "CF_DIF"},           {6, "CF_TIFF"},             {7, "CF_OEMTEXT"},        {8, "CF_DIB"},
    {9, "CF_PALETTE"},       {10, "CF_PENDATA"},         {11, "CF_RIFF"},          {12, "CF_WAVE"},
    {13, "CF_UNICODETEXT"},  {14, "CF_ENHMETAFILE"},     {15, "CF_HDROP"},         {16, "CF_LOCALE"},
    {17, "CF_DIBV5"},        {0x80, "CF_OWNERDISPLAY"},  {0x81, "CF_DSPTEXT"},     {0x82, "CF_DSPBITMAP"},
    {0x83, "CF_DSPMETAFILEPICT"}, {0x8E, "CF_DSPENHMETAFILE"}, {0x200, "CF_PRIVATEFIRST"},
    {0x2FF, "CF_PRIVATELAST"}, {0x300, "CF_GDIOBJFIRST"}, {0x3FF, "CF_GDIOBJLAST"},
};

// Ascending by number; where two names share a number the table keeps the one
// the log readers expect (WM_IME_KEYLAST, WM_MOUSELAST).
const NamedCode kMessages[] = {
    {0x0000, "WM_NULL"}, {0x0001, "WM_CREATE"}, {0x0002, "WM_DESTROY"}, {0x0003, "WM_MOVE"},
    {0x0005, "WM_SIZE"}, {0x0006, "WM_ACTIVATE"}, {0x0007, "WM_SETFOCUS"}, {0x0008, "WM_KILLFOCUS"},
    {0x000A, "WM_ENABLE"}, {0x000B, "WM_SETREDRAW"}, {0x000C, "WM_SETTEXT"}, {0x000D, "WM_GETTEXT"},
    {0x000E, "WM_GETTEXTLENGTH"}, {0x000F, "WM_PAINT"}, {0x0010, "WM_CLOSE"},
    {0x0011, "WM_QUERYENDSESSION"}, {0x0012, "WM_QUIT"}, {0x0013, "WM_QUERYOPEN"},
    {0x0014, "WM_ERASEBKGND"}, {0x0015, "WM_SYSCOLORCHANGE"}, {0x0016, "WM_ENDSESSION"},
    {0x0018, "WM_SHOWWINDOW"}, {0x001A, "WM_WININICHANGE"}, {0x001B, "WM_DEVMODECHANGE"},
    {0x001C, "WM_ACTIVATEAPP"}, {0x001D, "WM_FONTCHANGE"}, {0x001E, "WM_TIMECHANGE"},
    {0x001F, "WM_CANCELMODE"}, {0x0020, "WM_SETCURSOR"}, {0x0021, "WM_MOUSEACTIVATE"},
    {0x0022, "WM_CHILDACTIVATE"}, {0x0023, "WM_QUEUESYNC"}, {0x0024, "WM_GETMINMAXINFO"},
    {0x0026, "WM_PAINTICON"}, {0x0027, "WM_ICONERASEBKGND"}, {0x0028, "WM_NEXTDLGCTL"},
    {0x002A, "WM_SPOOLERSTATUS"}, {0x002B, "WM_DRAWITEM"}, {0x002C, "WM_MEASUREITEM"},
    {0x002D, "WM_DELETEITEM"}, {0x002E, "WM_VKEYTOITEM"}, {0x002F, "WM_CHARTOITEM"},
    {0x0030, "WM_SETFONT"}, {0x0031, "WM_GETFONT"}, {0x0032, "WM_SETHOTKEY"}, {0x0033, "WM_GETHOTKEY"},
    {0x0037, "WM_QUERYDRAGICON"}, {0x0039, "WM_COMPAREITEM"}, {0x003D, "WM_GETOBJECT"},
    {0x0041, "WM_COMPACTING"}, {0x0044, "WM_COMMNOTIFY"}, {0x0046, "WM_WINDOWPOSCHANGING"},
    {0x0047, "WM_WINDOWPOSCHANGED"}, {0x0048, "WM_POWER"}, {0x004A, "WM_COPYDATA"},
    {0x004B, "WM_CANCELJOURNAL"}, {0x004E, "WM_NOTIFY"}, {0x0050, "WM_INPUTLANGCHANGEREQUEST"},
    {0x0051, "WM_INPUTLANGCHANGE"}, {0x0052, "WM_TCARD"}, {0x0053, "WM_HELP"}, {0x0054, "WM_USERCHANGED"},
    {0x0055, "WM_NOTIFYFORMAT"}, {0x007B, "WM_CONTEXTMENU"}, {0x007C, "WM_STYLECHANGING"},
    {0x007D, "WM_STYLECHANGED"}, {0x007E, "WM_DISPLAYCHANGE"}, {0x007F, "WM_GETICON"},
    {0x0080, "WM_SETICON"}, {0x0081, "WM_NCCREATE"}, {0x0082, "WM_NCDESTROY"}, {0x0083, "WM_NCCALCSIZE"},
    {0x0084, "WM_NCHITTEST"}, {0x0085, "WM_NCPAINT"}, {0x0086, "WM_NCACTIVATE"}, {0x0087, "WM_GETDLGCODE"},
    {0x0088, "WM_SYNCPAINT"}, {0x00A0, "WM_NCMOUSEMOVE"}, {0x00A1, "WM_NCLBUTTONDOWN"},
    {0x00A2, "WM_NCLBUTTONUP"}, {0x00A3, "WM_NCLBUTTONDBLCLK"}, {0x00A4, "WM_NCRBUTTONDOWN"},
    {0x00A5, "WM_NCRBUTTONUP"}, {0x00A6, "WM_NCRBUTTONDBLCLK"}, {0x00A7, "WM_NCMBUTTONDOWN"},
    {0x00A8, "WM_NCMBUTTONUP"}, {0x00A9, "WM_NCMBUTTONDBLCLK"}, {0x00AB, "WM_NCXBUTTONDOWN"},
    {0x00AC, "WM_NCXBUTTONUP"}, {0x00AD, "WM_NCXBUTTONDBLCLK"},
    {0x00B0, "EM_GETSEL"}, {0x00B1, "EM_SETSEL"}, {0x00B2, "EM_GETRECT"}, {0x00B3, "EM_SETRECT"},
    {0x00B4, "EM_SETRECTNP"}, {0x00B5, "EM_SCROLL"}, {0x00B6, "EM_LINESCROLL"}, {0x00B7, "EM_SCROLLCARET"},
    {0x00B8, "EM_GETMODIFY"}, {0x00B9, "EM_SETMODIFY"}, {0x00BA, "EM_GETLINECOUNT"},
    {0x00BB, "EM_LINEINDEX"}, {0x00BC, "EM_SETHANDLE"}, {0x00BD, "EM_GETHANDLE"},
    {0x00BE, "EM_GETTHUMB"}, {0x00C1, "EM_LINELENGTH"}, {0x00C2, "EM_REPLACESEL"},
    {0x00C4, "EM_GETLINE"}, {0x00C5, "EM_LIMITTEXT"}, {0x00C6, "EM_CANUNDO"}, {0x00C7, "EM_UNDO"},
    {0x00C8, "EM_FMTLINES"}, {0x00C9, "EM_LINEFROMCHAR"}, {0x00CB, "EM_SETTABSTOPS"},
    {0x00CC, "EM_SETPASSWORDCHAR"}, {0x00CD, "EM_EMPTYUNDOBUFFER"}, {0x00CE, "EM_GETFIRSTVISIBLELINE"},
    {0x00CF, "EM_SETREADONLY"}, {0x00D0, "EM_SETWORDBREAKPROC"}, {0x00D1, "EM_GETWORDBREAKPROC"},
    {0x00D2, "EM_GETPASSWORDCHAR"}, {0x00D3, "EM_SETMARGINS"}, {0x00D4, "EM_GETMARGINS"},
    {0x00D5, "EM_GETLIMITTEXT"}, {0x00D6, "EM_POSFROMCHAR"}, {0x00D7, "EM_CHARFROMPOS"},
    {0x00D8, "EM_SETIMESTATUS"}, {0x00D9, "EM_GETIMESTATUS"},
    {0x00E0, "SBM_SETPOS"}, {0x00E1, "SBM_GETPOS"}, {0x00E2, "SBM_SETRANGE"}, {0x00E3, "SBM_GETRANGE"},
    {0x00E4, "SBM_ENABLE_ARROWS"}, {0x00E6, "SBM_SETRANGEREDRAW"}, {0x00E9, "SBM_SETSCROLLINFO"},
    {0x00EA, "SBM_GETSCROLLINFO"}, {0x00EB, "SBM_GETSCROLLBARINFO"},
    {0x00F0, "BM_GETCHECK"}, {0x00F1, "BM_SETCHECK"}, {0x00F2, "BM_GETSTATE"}, {0x00F3, "BM_SETSTATE"},
    {0x00F4, "BM_SETSTYLE"}, {0x00F5, "BM_CLICK"}, {0x00F6, "BM_GETIMAGE"}, {0x00F7, "BM_SETIMAGE"},
    {0x00F8, "BM_SETDONTCLICK"},
    {0x00FE, "WM_INPUT_DEVICE_CHANGE"}, {0x00FF, "WM_INPUT"}, {0x0100, "WM_KEYDOWN"}, {0x0101, "WM_KEYUP"},
    {0x0102, "WM_CHAR"}, {0x0103, "WM_DEADCHAR"}, {0x0104, "WM_SYSKEYDOWN"}, {0x0105, "WM_SYSKEYUP"},
    {0x0106, "WM_SYSCHAR"}, {0x0107, "WM_SYSDEADCHAR"}, {0x0109, "WM_UNICHAR"},
    {0x010D, "WM_IME_STARTCOMPOSITION"}, {0x010E, "WM_IME_ENDCOMPOSITION"}, {0x010F, "WM_IME_KEYLAST"},
    {0x0110, "WM_INITDIALOG"}, {0x0111, "WM_COMMAND"}, {0x0112, "WM_SYSCOMMAND"}, {0x0113, "WM_TIMER"},
    {0x0114, "WM_HSCROLL"}, {0x0115, "WM_VSCROLL"}, {0x0116, "WM_INITMENU"}, {0x0117, "WM_INITMENUPOPUP"},
    {0x0119, "WM_GESTURE"}, {0x011A, "WM_GESTURENOTIFY"}, {0x011F, "WM_MENUSELECT"},
    {0x0120, "WM_MENUCHAR"}, {0x0121, "WM_ENTERIDLE"}, {0x0122, "WM_MENURBUTTONUP"},
    {0x0123, "WM_MENUDRAG"}, {0x0124, "WM_MENUGETOBJECT"}, {0x0125, "WM_UNINITMENUPOPUP"},
    {0x0126, "WM_MENUCOMMAND"}, {0x0127, "WM_CHANGEUISTATE"}, {0x0128, "WM_UPDATEUISTATE"},
    {0x0129, "WM_QUERYUISTATE"}, {0x0132, "WM_CTLCOLORMSGBOX"}, {0x0133, "WM_CTLCOLOREDIT"},
    {0x0134, "WM_CTLCOLORLISTBOX"}, {0x0135, "WM_CTLCOLORBTN"}, {0x0136, "WM_CTLCOLORDLG"},
    {0x0137, "WM_CTLCOLORSCROLLBAR"}, {0x0138, "WM_CTLCOLORSTATIC"},
    {0x0200, "WM_MOUSEMOVE"}, {0x0201, "WM_LBUTTONDOWN"}, {0x0202, "WM_LBUTTONUP"},
    {0x0203, "WM_LBUTTONDBLCLK"}, {0x0204, "WM_RBUTTONDOWN"}, {0x0205, "WM_RBUTTONUP"},
    {0x0206, "WM_RBUTTONDBLCLK"}, {0x0207, "WM_MBUTTONDOWN"}, {0x0208, "WM_MBUTTONUP"},
    {0x0209, "WM_MBUTTONDBLCLK"}, {0x020A, "WM_MOUSEWHEEL"}, {0x020B, "WM_XBUTTONDOWN"},
    {0x020C, "WM_XBUTTONUP"}, {0x020D, "WM_XBUTTONDBLCLK"}, {0x020E, "WM_MOUSELAST"},
    {0x0210, "WM_PARENTNOTIFY"}, {0x0211, "WM_ENTERMENULOOP"}, {0x0212, "WM_EXITMENULOOP"},
    {0x0213, "WM_NEXTMENU"}, {0x0214, "WM_SIZING"}, {0x0215, "WM_CAPTURECHANGED"}, {0x0216, "WM_MOVING"},
    {0x0218, "WM_POWERBROADCAST"}, {0x0219, "WM_DEVICECHANGE"}, {0x0220, "WM_MDICREATE"},
    {0x0221, "WM_MDIDESTROY"}, {0x0222, "WM_MDIACTIVATE"}, {0x0223, "WM_MDIRESTORE"},
    {0x0224, "WM_MDINEXT"}, {0x0225, "WM_MDIMAXIMIZE"}, {0x0226, "WM_MDITILE"}, {0x0227, "WM_MDICASCADE"},
    {0x0228, "WM_MDIICONARRANGE"}, {0x0229, "WM_MDIGETACTIVE"}, {0x0230, "WM_MDISETMENU"},
    {0x0231, "WM_ENTERSIZEMOVE"}, {0x0232, "WM_EXITSIZEMOVE"}, {0x0233, "WM_DROPFILES"},
    {0x0234, "WM_MDIREFRESHMENU"}, {0x0240, "WM_TOUCH"}, {0x0281, "WM_IME_SETCONTEXT"},
    {0x0282, "WM_IME_NOTIFY"}, {0x0283, "WM_IME_CONTROL"}, {0x0284, "WM_IME_COMPOSITIONFULL"},
    {0x0285, "WM_IME_SELECT"}, {0x0286, "WM_IME_CHAR"}, {0x0288, "WM_IME_REQUEST"},
    {0x0290, "WM_IME_KEYDOWN"}, {0x0291, "WM_IME_KEYUP"}, {0x02A0, "WM_NCMOUSEHOVER"},
    {0x02A1, "WM_MOUSEHOVER"}, {0x02A2, "WM_NCMOUSELEAVE"}, {0x02A3, "WM_MOUSELEAVE"},
    {0x02B1, "WM_WTSSESSION_CHANGE"}, {0x02E0, "WM_DPICHANGED"}, {0x0300, "WM_CUT"}, {0x0301, "WM_COPY"},
    {0x0302, "WM_PASTE"}, {0x0303, "WM_CLEAR"}, {0x0304, "WM_UNDO"}, {0x0305, "WM_RENDERFORMAT"},
    {0x0306, "WM_RENDERALLFORMATS"}, {0x0307, "WM_DESTROYCLIPBOARD"}, {0x0308, "WM_DRAWCLIPBOARD"},
    {0x0309, "WM_PAINTCLIPBOARD"}, {0x030A, "WM_VSCROLLCLIPBOARD"}, {0x030B, "WM_SIZECLIPBOARD"},
    {0x030C, "WM_ASKCBFORMATNAME"}, {0x030D, "WM_CHANGECBCHAIN"}, {0x030E, "WM_HSCROLLCLIPBOARD"},
    {0x030F, "WM_QUERYNEWPALETTE"}, {0x0310, "WM_PALETTEISCHANGING"}, {0x0311, "WM_PALETTECHANGED"},
    {0x0312, "WM_HOTKEY"}, {0x0317, "WM_PRINT"}, {0x0318, "WM_PRINTCLIENT"}, {0x0319, "WM_APPCOMMAND"},
    {0x031A, "WM_THEMECHANGED"}, {0x031D, "WM_CLIPBOARDUPDATE"}, {0x031E, "WM_DWMCOMPOSITIONCHANGED"},
    {0x031F, "WM_DWMNCRENDERINGCHANGED"}, {0x0320, "WM_DWMCOLORIZATIONCOLORCHANGED"},
    {0x0321, "WM_DWMWINDOWMAXIMIZEDCHANGE"}, {0x033F, "WM_GETTITLEBARINFOEX"},
    {0x0358, "WM_HANDHELDFIRST"}, {0x035F, "WM_HANDHELDLAST"}, {0x0360, "WM_AFXFIRST"},
    {0x037F, "WM_AFXLAST"}, {0x0380, "WM_PENWINFIRST"}, {0x038F, "WM_PENWINLAST"},
    {0x0400, "WM_USER"}, {0x0434, "EM_EXGETSEL"},
};

// Taking the table by reference to an array lets the compiler work out N, so rows can be added
// without keeping a count. A plain pointer would not compile here.
template <size_t N>
const char* Lookup(const NamedCode (&table)[N], unsigned int code)
{
    // The search is linear and the first match wins, so it does not rely on the rows being sorted,
    // and a second row with the same code would never be reached. For example, 0x000F stops at
    // "WM_PAINT", while 0x0004 has no row and runs through the whole table.
    for (const NamedCode& row : table)
        if (row.code == code)
            return row.name;
    // The result is never null, so it can be written to a log line without a test.
    return "Unknown";
}

} // namespace

// A negative format becomes a large unsigned number in the cast: -1 turns into 0xFFFFFFFF, which
// has no row and gives "Unknown". Format 13 gives "CF_UNICODETEXT".
const char* ClipboardFormatName(int format)
{
    // Registered formats have no table of names on this system.
    return Lookup(kClipboardFormats, static_cast<unsigned int>(format));
}

// Above 0x0400, "WM_USER", the table has a single row, 0x0434. Any other number up there, such as
// 0x0401, gives "Unknown".
const char* WindowsMessageName(unsigned int message)
{
    return Lookup(kMessages, message);
}

// Prints one line per matching row, not per bit, so a bit with two rows gives two lines. A mask of
// 0x3 prints CFM_BOLD twice and then CFM_ITALIC twice; 0x10 prints CFE_PROTECTED and later
// CFM_PROTECTED. A bit without a row, such as 0x40, prints nothing.
void PrintCharFormatMask(int mask)
{
    // Some bits are listed twice on purpose: the dump mirrors the order in
    // which the rich-text code tests them.
    static const NamedCode bits[] = {
        {0x1, "CFM_BOLD"},        {0x8000000, "CFM_CHARSET"}, {0x40000000, "CFM_COLOR"},
        {0x1, "CFM_BOLD"},        {0x2, "CFM_ITALIC"},        {0x4, "CFM_UNDERLINE"},
        {0x40000000, "CFM_COLOR"}, {0x8, "CFM_STRIKEOUT"},    {0x10, "CFE_PROTECTED"},
        {0x20, "CFM_LINK"},       {0x20000000, "CFM_FACE"},   {0x2, "CFM_ITALIC"},
        {0x10000000, "CFM_OFFSET"}, {0x10, "CFM_PROTECTED"},  {0x80000000, "CFM_SIZE"},
        {0x8, "CFM_STRIKEOUT"},   {0x4, "CFM_UNDERLINE"},
    };
    // The cast keeps the bit pattern, so a mask that is negative as an int still matches the
    // 0x80000000 row. Ending with std::endl flushes after each name.
    for (const NamedCode& bit : bits)
        if (static_cast<unsigned int>(mask) & bit.code)
            PN::ArchivedOutput() << bit.name << std::endl;
}

// Looks for a byte-range lock first and for a whole-file lock only if none was found. The answer
// describes the moment of the call; a lock may be taken or dropped right after it.
bool IsFileInUse(const std::string& path)
{
    // Without O_CREAT a missing file is not created by asking about it. O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile, and O_NOCTTY keeps a terminal device from
    // becoming the controlling terminal.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    // The reason for the failure is not looked at: a missing file and one without write permission
    // both count as not in use.
    if (fd < 0)
        return false;
    // Open-file-description locks see byte-range locks held through any other
    // descriptor, this process's included; flock sees whole-file locks.
    struct flock probe {};
    // A write lock conflicts with read locks and write locks alike, so asking about one finds
    // either kind.
    probe.l_type = F_WRLCK;
    // The start and length stay zero from the initialisation. Counted from the beginning of the
    // file, a length of zero means everything up to the end, however far the file grows. The
    // process id must be zero too for this kind of query.
    probe.l_whence = SEEK_SET;
    // The query places no lock. The kernel sets the type to F_UNLCK when nothing conflicts, and
    // otherwise overwrites the structure with the lock it found. If the query itself fails, that
    // counts as nothing found and the second probe decides.
    bool inUse = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    // On a local Linux file system the two kinds of lock do not see each other, so an empty answer
    // from the first probe says nothing about the second kind.
    if (!inUse) {
        // flock offers no query, so the lock is taken and given straight back. LOCK_NB makes the
        // call return at once instead of waiting for the holder. Only EWOULDBLOCK means that
        // somebody holds the lock; after any other error the answer stays false.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            flock(fd, LOCK_UN);
        else
            inUse = errno == EWOULDBLOCK;
    }
    // Every path after a successful open comes through here, so the descriptor does not leak. The
    // answer is already settled, so nothing close does to errno can change it.
    close(fd);
    return inUse;
}

} // namespace PN
