// Only here to give the shared precompiled header a target of its own.
int main() { return 0; }
