// The one source of a fuzz target's native library (see NATIVE in TarvoFuzz.cmake): the
// library's code comes whole from the static libraries it links.
