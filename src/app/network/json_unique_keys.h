#pragma once
// A check of JSON text before Qt parses it: Qt's reader loses memory on an
// object that names one key twice, so such text must not reach it.
#include <cstddef>

// True when `text` is one JSON value in valid UTF-8 and no object in it
// names a key twice.
bool jsonKeysAreUnique(const char* text, size_t length);
// The same, telling where and why the text was refused.
bool jsonKeysAreUnique(const char* text, size_t length, size_t* faultOffset, const char** why);
