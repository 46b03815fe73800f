// ThreadSanitizer's settings for this program, read when it is built with
// -fsanitize=thread (TSAN_OPTIONS can still change them). The program runs
// uninstrumented libraries beside its own code: glib and umockdev (the
// emulated bus's worker thread) and libusb hand data between their threads
// through futexes and flags that ThreadSanitizer cannot see, so the accesses
// made inside those libraries are not checked. Their locks still order
// threads, and every access of the project's own code is checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
