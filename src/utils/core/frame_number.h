#pragma once
// File names of animation frames: patterns with frame tags or integer fields, '#' marks, or the
// number put in front of the extension.
#include "utils/core/char_string.h"

namespace ZUtils {

// Every frame tag (<frame>, <frame4>, <frame04>, width capped at 12) and integer field (%d, %4d,
// %04i, %u, ...) of the pattern replaced by frame; "%%" stays as it is. A null pattern gives a
// string holding an empty text.
CharString expandFrameNumber(const char* pattern, int frame);

// The frame's file name into out: with padding > 0 every '#' of the file-name part becomes the
// frame zero-padded to padding digits, or, without '#', the number goes in front of the extension
// (after a '.' when dot is set); with padding <= 0 the marks are removed. Nothing when out is null.
void makeFramePath(const char* pattern, int padding, int frame, char* out, int outSize, bool dot);

// path into out with every token inside the file-name part replaced (after a '.' when dot is set
// and none precedes it). True when the token was found or the output had to be cut.
bool replaceInFileName(char* out, int outSize, const char* path, const char* token, const char* replacement,
                       bool dot);

// path with text in front of its extension (after a '.' when dot is set), or appended when it has
// none. A '.' before the last separator, or the first character, starts no extension.
void insertBeforeExtension(const char* path, const char* text, char* out, int outSize, bool dot);

// Decimal text of value. width > 0: exactly width characters (the lowest digits survive), padded
// with '0' (a '-' first) or blanks (the '-' before the digits); no sign when the digits fill the
// width. width <= 0: the plain number with at most maxDigits characters of digits (one fewer for a
// negative value); returns the number of characters then, width otherwise.
int formatInt(int value, char* buffer, int width, bool zeroPad, int maxDigits);

}  // namespace ZUtils
