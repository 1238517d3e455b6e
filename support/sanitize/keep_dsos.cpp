// Sanitizer builds only: keep every dlopen()ed library mapped until exit, so
// that LeakSanitizer can name the GL driver in the stacks of its leaks (and
// the suppressions, which name only Mesa's libraries, can match them).
extern "C" int dlclose(void*) { return 0; }

// The leak suppressions of Mesa's libraries as this build's default, so that
// a GL executable started by hand or by ctest finds them as the test scripts'
// LSAN_OPTIONS would give them (an LSAN_OPTIONS of the environment still wins).
extern "C" const char* __lsan_default_options() {
    return "suppressions=" PELAGIC_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
