// Sanitizer builds only: keep every dlopen()ed library mapped until exit, so
// that LeakSanitizer can name the GL driver in the stacks of its leaks.
extern "C" int dlclose(void*) { return 0; }
