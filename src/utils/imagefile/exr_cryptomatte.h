#pragma once
// Cryptomatte metadata in the extra-attribute text of per-channel EXR files: the channels the text
// names, and a header writer that leaves out the metadata of the other channels.
#include <OpenEXR/ImfForward.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utils/imagefile/exr_attributes.h"

namespace ZUtils {

// The Cryptomatte channels named by "cryptomatte/<hex id>/name" string assignments.
struct CryptomatteChannelLookup {
  struct Entry {
    std::string name;
    std::string identifier;
  };
  std::vector<Entry> entries;

  // AttrParser's writer: nothing goes into a header.
  void addInt(const char*, int32_t) {}
  void addFloat(const char*, float) {}
  void addString(const char* name, const char* text);
  bool addTuple(const char* name, const char* text);
};

// The header writer of one channel file: a string that is Cryptomatte metadata of another channel
// is left out.
struct CryptomatteAttrFilter {
  CryptomatteAttrFilter(const CryptomatteChannelLookup& list, Imf::Header& header, const char* channelName);

  void addInt(const char* name, int32_t value) { wrapper.addInt(name, value); }
  void addFloat(const char* name, float value) { wrapper.addFloat(name, value); }
  void addString(const char* name, const char* text);
  bool addTuple(const char* name, const char* text) { return wrapper.addTuple(name, text); }

  const CryptomatteChannelLookup& list;
  ExrHeaderWrapper wrapper;
  std::string baseName;  // the channel name without a final "00"
};

extern template class AttrParser<CryptomatteChannelLookup>;
extern template class AttrParser<CryptomatteAttrFilter>;

}  // namespace ZUtils
