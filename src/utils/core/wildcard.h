#pragma once
// Shell-style wildcard matching of names: '*', '?', sets "[a-z]" / "[!a-z]" / "[^a-z]" and '\'
// escapes; '/' and a leading '.' are ordinary characters.

namespace ZUtils {

// Flag of wildcardMatch: compare after tolower on both sides.
inline constexpr int kWildcardCaseFold = 16;

// 0 when text matches pattern, 1 otherwise. A set closes at a ']' right behind its '[' (or its
// negation), so "[]" is empty; a set without its closing ']' never matches; a '\' that ends the
// pattern matches a '\'.
int wildcardMatch(const char* pattern, const char* text, int flags);

// True when both are present and text matches pattern, with or without case folding.
bool matchWildcard(const char* pattern, const char* text, bool caseSensitive);

}  // namespace ZUtils
