// Linked into every plug-in test program (the editor tests need it). Under
// the sanitizers, reports that lie inside the GUI toolkit's and the display
// libraries' own code (not built with the sanitizers, keeping memory until
// exit and synchronising in ways the sanitizer cannot see) are suppressed by
// the files in tools/, which name only third-party libraries. Asked for
// before anything else runs: constant texts only.

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" PN_SOURCE_DIR "/tools/lsan.supp:print_suppressions=0";
}

extern "C" const char* __tsan_default_options()
{
    return "suppressions=" PN_SOURCE_DIR "/tools/tsan.supp:print_suppressions=0";
}
