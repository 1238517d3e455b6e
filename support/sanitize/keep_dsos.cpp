// Sanitizer builds only: keep every dlopen()ed library mapped until exit, so
// that LeakSanitizer can name the GL driver in the stacks of its leaks (and
// the suppressions, which name only Mesa's libraries, can match them).
extern "C" int dlclose(void*) { return 0; }
