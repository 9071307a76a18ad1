// A library with nothing in it but one symbol. A fuzz target loads a private copy of it from a
// temporary directory and names that copy as the engine's module, so the engine reads its
// SsRule.ini from there.
extern "C" __attribute__((visibility("default"))) const int vxsafe_fuzz_anchor = 1;
