// The sanitizer build's leak check: fontconfig keeps caches for the life of
// the process and never frees them; that is the library's choice, not a leak
// of ours.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}
#endif
