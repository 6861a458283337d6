#pragma once
// The material browser's orders: an in-place quicksort that splits at the
// middle element and finishes ranges of at most ten elements by selection
// sort, and the name comparison it uses, which lowers ASCII letters and
// compares bytes without a locale.
#include <cstdint>
#include <utility>

namespace materialsort {

inline constexpr int32_t kSelectionSortLimit = 10;

inline unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Below zero, zero or above zero, as a before b, equal or after.
inline int compareNamesNoCase(const char* a, int32_t aSize, const char* b, int32_t bSize) {
  const int32_t n = aSize < bSize ? aSize : bSize;
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char x = lowerAscii(static_cast<unsigned char>(a[i]));
    const unsigned char y = lowerAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return aSize == bSize ? 0 : aSize < bSize ? -1 : 1;
}

template <class T, class Less>
void selectionSort(T* items, int32_t first, int32_t last, Less& less) {
  for (int32_t i = first; i < last; ++i) {
    int32_t least = i;
    for (int32_t j = i + 1; j <= last; ++j)
      if (less(items[j], items[least])) least = j;
    if (least != i) std::swap(items[i], items[least]);
  }
}

// Ascending by `less`; equal keys keep no particular order. The larger part
// of each split is looped over, so the stack holds at most log2(count)
// frames.
template <class T, class Less>
void quickSort(T* items, int32_t count, Less less) {
  int32_t first = 0, last = count - 1;
  while (last - first + 1 > kSelectionSortLimit) {
    const T pivot = items[first + (last - first) / 2];
    int32_t i = first, j = last;
    while (i <= j) {
      while (less(items[i], pivot)) ++i;
      while (less(pivot, items[j])) --j;
      if (i <= j) std::swap(items[i++], items[j--]);
    }
    if (j - first < last - i) {
      quickSort(items + first, j - first + 1, less);
      first = i;
    } else {
      quickSort(items + i, last - i + 1, less);
      last = j;
    }
  }
  if (last > first) selectionSort(items, first, last, less);
}

}  // namespace materialsort
