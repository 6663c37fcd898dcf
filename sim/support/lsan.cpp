// Built-in LeakSanitizer suppressions of the stand-ins (read only by sanitizer
// builds): libtirpc keeps blocks of its port-mapper look-ups and registrations
// that it never frees.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    return "leak:libtirpc.so\n";
}

extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_options() {
    return "print_suppressions=0";
}
