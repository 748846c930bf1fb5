// Anchor of the shared precompiled test header.
int main() { return 0; }
