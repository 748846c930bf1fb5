// Anchor of a shared precompiled header (vs_pch).
int main() { return 0; }
