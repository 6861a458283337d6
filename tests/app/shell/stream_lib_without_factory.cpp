// A library by the streaming library's name that lacks its factory.
extern "C" __attribute__((visibility("default"))) int streamLibraryRevision() { return 1; }
