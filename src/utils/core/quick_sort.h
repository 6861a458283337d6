#pragma once
// In-place quicksort of an array: the middle element, swapped to the end,
// is the pivot of a partition that moves smaller elements to the front; the
// smaller part is sorted recursively (so the depth stays logarithmic) and
// the larger one in the loop. Ranges below 10 elements are sorted by
// selection. Not stable.
#include <cstdint>
#include <utility>

namespace ZUtils {

template <class T, class Less>
void quickSort(T* items, int32_t count, Less less) {
  using std::swap;
  while (count >= 10) {
    swap(items[count / 2], items[count - 1]);
    const T& pivot = items[count - 1];
    int32_t store = 0;
    for (int32_t i = 0; i < count - 1; ++i)
      if (less(items[i], pivot)) {
        if (i != store) swap(items[i], items[store]);
        ++store;
      }
    swap(items[store], items[count - 1]);
    const int32_t below = store;
    const int32_t above = count - store - 1;
    if (below < above) {
      quickSort(items, below, less);
      items += store + 1;
      count = above;
    } else {
      quickSort(items + store + 1, above, less);
      count = below;
    }
  }
  for (int32_t i = 0; i + 1 < count; ++i) {
    int32_t smallest = i;
    for (int32_t j = i + 1; j < count; ++j)
      if (less(items[j], items[smallest])) smallest = j;
    if (smallest != i) swap(items[i], items[smallest]);
  }
}

}  // namespace ZUtils
