#pragma once
// Keys written into a track the way the scene's loader writes them: the
// track is resized, then each key record is filled.
#include <cstdint>
#include <initializer_list>

#include "zvdx/translation/anim_sequence_set.h"

namespace testsupport {

template <class T>
void setKeys(zvdx::AnimSequence<T>& track, std::initializer_list<typename zvdx::AnimSequence<T>::Key> keys) {
  track.resize(int32_t(keys.size()));
  int32_t i = 0;
  for (const auto& key : keys) track.keys[i++] = key;
}

}  // namespace testsupport
