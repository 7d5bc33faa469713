// Compiles the shared precompiled header; the program never runs it.
int main() { return 0; }
