// Under the sanitizers, reports that lie inside the GUI toolkit's and the GL
// driver's own libraries (not built with the sanitizers, so their own
// synchronisation and the memory they keep until exit go unseen) are
// suppressed by the files in tools/, which name only third-party libraries.
// The sanitizers ask for these before anything else runs: constant texts only.

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" PN_SOURCE_DIR "/tools/lsan.supp:print_suppressions=0";
}

extern "C" const char* __tsan_default_options()
{
    return "suppressions=" PN_SOURCE_DIR "/tools/tsan.supp:print_suppressions=0";
}
