#pragma once
// The engine's functions and classes are exported from the program's
// executable, so that every module loaded into it calls the same ones.
#define OSTREL_SCATTER_API __attribute__((visibility("default")))
