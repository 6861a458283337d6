// ExrFile, the header attributes shared by both output layouts, and the scanline writer.
#include "utils/imagefile/exr_file.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFloatVectorAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "utils/imagefile/channel_conversion.h"
#include "utils/core/color.h"
#include "utils/image/data_window.h"
#include "utils/core/env_var_int.h"
#include "utils/imagefile/exr_attributes.h"
#include "utils/imagefile/exr_streams.h"
#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/core/mbv_table.h"
#include "utils/core/progress_callback.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/core/vector2.h"

using ZUtils::ErrorCode;

namespace {

// Two bits: a channel that has either of them gets no EXR channel.
constexpr uint32_t kNotWritten = 0x202;
// Together with a kNotWritten bit, keeps the channel in the table so that it still appears in the
// JSON list.
constexpr uint32_t kListedOnly = 0x20000;
// Stores the channel as FLOAT even when the file's pixel type is HALF.
constexpr uint32_t kAlwaysFloat = 0x40;
// Makes buildHeaders use "red", "green" and "blue" instead of "R", "G" and "B" under compression
// codes 9 and 10.
constexpr uint32_t kNonColour = 0x1000;

// The number of 4-byte elements per pixel in writePart's buffers, from which its strides follow.
// It has to fit the component names buildHeaders gives each kind. An alpha channel of kind 2 still
// counts three, although only its first element is written.
int componentsOfKind(int kind) {
  switch (kind) {
    case 2:
    case 5:
      return 3;
    case 3:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

const char* exceptionText(const std::exception& e) { return e.what() ? e.what() : "NULL"; }

// Each float of the buffer becomes its half in the low 16 bits of its own slot.
void convertFloatsToHalf(float* values, size_t count) {
  // Working in place keeps 4 bytes per element, so writePart uses the same strides for HALF and
  // FLOAT slices.
  for (size_t i = 0; i < count; ++i) {
    const half h(values[i]);
    uint32_t slot = h.bits();
    std::memcpy(&values[i], &slot, 4);
  }
}

}  // namespace

// Codes 1 to 10 are the library's enum values plus one: 1 is no compression, 4 is ZIP, 9 is DWAA
// and 10 is DWAB. Anything else, 0 included, falls back to ZIP.
int exrCompressionOfCode(int code) {
  return code >= 1 && code <= 10 ? code - 1 : int(Imf::ZIP_COMPRESSION);
}

// Scanlines the library compresses together; the default covers ZIP and PXR24. The batch sizes
// below are rounded to this number so that a batch ends on a chunk boundary unless the image ends
// first.
int exrLinesPerChunk(int compression) {
  switch (compression) {
    case Imf::NO_COMPRESSION:
    case Imf::RLE_COMPRESSION:
    case Imf::ZIPS_COMPRESSION:
      return 1;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
      return 32;
    case Imf::DWAB_COMPRESSION:
      return 256;
    default:
      return 16;
  }
}

// --- channel information ---

void ExrChannelInfoSet::add(const std::string& key, int alias, int index, int flags, int type) {
  // The first entry of a key wins. The caller has already counted up its index by then, so a
  // dropped duplicate leaves a gap in the index numbers.
  if (find(key)) return;
  m_entries.push_back({key, alias, index, flags, type});
}

const ExrChannelInfoSet::Entry* ExrChannelInfoSet::find(const std::string& key) const {
  for (const Entry& e : m_entries)
    if (e.key == key) return &e;
  return nullptr;
}

// Lists the entries in the order they were added, for example
// {"Alpha":{"alias":5,"index":0,"flags":0,"type":2}}. An empty set gives "{}".
std::string ExrChannelInfoSet::toJson() const {
  std::string out = "{";
  char buffer[256];
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& e = m_entries[i];
    if (i) out += ",";
    out += "\"" + e.key + "\":";
    std::snprintf(buffer, sizeof buffer, "{\"%s\":%d,\"%s\":%d,\"%s\":%d,\"%s\":%d}", "alias", e.alias, "index",
                  e.index, "flags", e.flags, "type", e.type);
    out += buffer;
  }
  return out + "}";
}

// --- data object base: header attributes ---

ExrFileDataBase::ExrFileDataBase() = default;
ExrFileDataBase::~ExrFileDataBase() = default;

void ExrFileDataBase::setBitsPerChannel(int bits) { pixelType = bits <= 16 ? Imf::HALF : Imf::FLOAT; }

// Writes straight into the first header and so fails with -3 while there is none. ExrFileData
// stores the camera in its own setter and calls this one from buildHeaders; the setters below work
// in the same way. A null camera is no error.
ErrorCode ExrFileDataBase::setCameraInfo(const RawCameraInfo* camera) {
  static constexpr const char* kWhere = "ExrFileDataBase::setCameraInfo";
  Imf::Header* h = firstHeader();
  if (!h) return ErrorCode(kWhere, -3, "Header not created yet");
  if (!camera) return ErrorCode();
  try {
    Imath::M44f m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m[r][c] = camera->transform[r * 4 + c];
    h->insert("cameraTransform", Imf::M44fAttribute(m));
    h->insert("cameraProjection", Imf::IntAttribute(camera->projection));
    const std::pair<const char*, float> floats[] = {
        {"cameraAperture", camera->aperture},       {"cameraFov", camera->fieldOfView},
        {"cameraTargetDistance", camera->targetDistance}, {"cameraNearRange", camera->nearRange},
        {"cameraFarRange", camera->farRange},       {"cameraNearClip", camera->nearClip},
        {"cameraFarClip", camera->farClip},         {"cameraFocalLength", camera->focalLength},
        {"cameraFNumber", camera->fNumber}};
    for (const auto& [name, value] : floats) h->insert(name, Imf::FloatAttribute(value));
  } catch (const std::exception& e) {
    return ErrorCode(kWhere, -1, "%s", exceptionText(e));
  }
  return ErrorCode();
}

// Each table entry becomes a string attribute under the prefix "zorvInfo/", which keeps its key
// apart from the standard header names.
ErrorCode ExrFileDataBase::setZorvInfo(const ZUtils::ZorvInfoTable* table) {
  static constexpr const char* kWhere = "ExrFileDataBase::setZorvInfo";
  Imf::Header* h = firstHeader();
  if (!h) return ErrorCode(kWhere, -3, "Header not created yet");
  if (!table) return ErrorCode();
  try {
    for (auto it = table->begin(); it != table->end(); ++it) {
      const std::string name = std::string("zorvInfo/") + (it.key() ? it.key() : "");
      // An entry without a value is written as an empty text.
      h->insert(name, Imf::StringAttribute(it.value().ptr() ? it.value().ptr() : ""));
    }
  } catch (const std::exception& e) {
    return ErrorCode(kWhere, -1, "%s", exceptionText(e));
  }
  return ErrorCode();
}

// Strings and arrays are inserted here, while scalars, vectors and matrices go through
// addTypedAttribute by data type: 1 is int32_t, 2 float and 3 double. The first failure ends the
// loop, and the attributes inserted before it stay in the header.
ErrorCode ExrFileDataBase::setExtraAttributes(const ZUtils::RIAttributeList* list) {
  static constexpr const char* kWhere = "ExrFileDataBase::setExtraAttributes";
  Imf::Header* h = firstHeader();
  if (!h) return ErrorCode(kWhere, -3, "Header not created yet");
  if (!list || list->attributes.count == 0) return ErrorCode();
  ZUtils::ExrHeaderWrapper wrapper(*h);
  for (int i = 0; i < list->attributes.count; ++i) {
    const ZUtils::RIAttribute* a = list->attributes[i];
    if (!a) continue;
    ErrorCode e;
    // The try block sits inside the loop so that a library exception, such as a name already
    // present with another type, also gets the attribute's name added to its error below.
    try {
      if (a->getType() == ZUtils::kRIString) {
        const auto* s = static_cast<const ZUtils::RIStringAttribute*>(a);
        h->insert(a->name.ptr() ? a->name.ptr() : "", Imf::StringAttribute(s->value.ptr() ? s->value.ptr() : ""));
      } else if (a->getType() == ZUtils::kRIArray) {
        // Arrays exist in the header only as float vectors (data type 2) and string vectors (data
        // type 0); other element types are an error.
        if (a->getDataType() == 2) {
          const auto* f = static_cast<const ZUtils::RIArrayAttribute<float>*>(a);
          Imf::FloatVector v(f->values.count);
          for (int k = 0; k < f->values.count; ++k) v[size_t(k)] = f->values[k];
          h->insert(a->name.ptr() ? a->name.ptr() : "", Imf::FloatVectorAttribute(v));
        } else if (a->getDataType() == 0) {
          const auto* s = static_cast<const ZUtils::RIArrayAttribute<ZUtils::CharString>*>(a);
          Imf::StringVector v;
          for (int k = 0; k < s->values.count; ++k) v.push_back(s->values[k].ptr() ? s->values[k].ptr() : "");
          h->insert(a->name.ptr() ? a->name.ptr() : "", Imf::StringVectorAttribute(v));
        } else {
          e = ErrorCode(kWhere, -1, "Invalid array attribute data type (%d)", a->getDataType());
        }
      } else if (a->getDataType() == 1) {
        e = ZUtils::addTypedAttribute<int32_t>(wrapper, *a);
      } else if (a->getDataType() == 2) {
        e = ZUtils::addTypedAttribute<float>(wrapper, *a);
      } else if (a->getDataType() == 3) {
        e = ZUtils::addTypedAttribute<double>(wrapper, *a);
      } else {
        e = ErrorCode(kWhere, -1, "Invalid attribute data type (%d)", a->getDataType());
      }
    } catch (const std::exception& x) {
      e = ErrorCode(kWhere, -1, "%s", exceptionText(x));
    }
    if (e) {
      e.push(kWhere, -1, "Error writing attribute %s", a->name.ptr() ? a->name.ptr() : "");
      return e;
    }
  }
  return ErrorCode();
}

// The text form of the call above, parsed by AttrParser. When the parser stops at an error, the
// assignments before it remain in the header.
ErrorCode ExrFileDataBase::setExtraAttributes(const char* text) {
  static constexpr const char* kWhere = "ExrFileDataBase::setExtraAttributes";
  Imf::Header* h = firstHeader();
  if (!h) return ErrorCode(kWhere, -3, "Header not created yet");
  if (!text || !*text) return ErrorCode();
  try {
    ZUtils::ExrHeaderWrapper wrapper(*h);
    return ZUtils::AttrParser<ZUtils::ExrHeaderWrapper>::WriteEXRExtraAttributes(wrapper, ZUtils::CharString(text));
  } catch (const std::exception& e) {
    return ErrorCode(kWhere, -1, "%s", exceptionText(e));
  }
}

ErrorCode ExrFileDataBase::setStampText(const char* text) {
  static constexpr const char* kWhere = "ExrFileDataBase::setStampText";
  Imf::Header* h = firstHeader();
  if (!h) return ErrorCode(kWhere, -3, "Header not created yet");
  if (!text || !*text) return ErrorCode();
  try {
    h->insert("stampText", Imf::StringAttribute(text));
  } catch (const std::exception& e) {
    return ErrorCode(kWhere, -1, "%s", exceptionText(e));
  }
  return ErrorCode();
}

// Also records the colour correction mode as it is at this moment, so setColorCorrections has to
// run before the header is built. Without a layers text neither attribute is written.
ErrorCode ExrFileDataBase::setZwk2LayersInfo(const char* text) {
  static constexpr const char* kWhere = "ExrFileDataBase::setZwk2LayersInfo";
  Imf::Header* h = firstHeader();
  if (!h) return ErrorCode(kWhere, -3, "Header not created yet");
  if (!text || !*text) return ErrorCode();
  try {
    h->insert("zwk2_layers_json", Imf::StringAttribute(text));
    h->insert("applied_color_corrections", Imf::IntAttribute(colorCorrectionMode));
  } catch (const std::exception& e) {
    return ErrorCode(kWhere, -1, "%s", exceptionText(e));
  }
  return ErrorCode();
}

ErrorCode ExrFileDataBase::open() {
  try {
    // The old input file is closed before the next one opens, so a failed open leaves no input
    // file rather than the previous one.
    inputFile.reset();
    inputFile = std::make_unique<EXRInputFile>(fileName.c_str(), 524288, Imf::globalThreadCount());
  } catch (const std::exception& e) {
    return ErrorCode("ExrFileDataBase::open", -1, "Error opening OpenExr file: %s", exceptionText(e));
  }
  return ErrorCode();
}

// --- scanline data object ---

ExrFileData::ExrFileData(bool multi) : multiPart(multi) { ZUtils::initZorvInfo(rendererInfo); }

// Closes the file if the caller did not; an error at this point is lost, so callers who need to
// know must call close themselves.
ExrFileData::~ExrFileData() { (void)close(); }

// The headers cannot be built before writeRegion knows the data window, so this setter and those
// below only store their values. A null camera resets the stored one to its defaults.
ErrorCode ExrFileData::setCameraInfo(const RawCameraInfo* camera) {
  cameraInfo = camera ? *camera : RawCameraInfo();
  return ErrorCode();
}

// A null table leaves the stored one as it was.
ErrorCode ExrFileData::setZorvInfo(const ZUtils::ZorvInfoTable* table) {
  if (table) rendererInfo = *table;
  return ErrorCode();
}

// Replaces the stored list with clones, so the caller may free its own list afterwards. A null
// list simply clears.
ErrorCode ExrFileData::setExtraAttributes(const ZUtils::RIAttributeList* list) {
  extraAttributes.clear();
  if (list)
    for (int i = 0; i < list->attributes.count; ++i)
      if (list->attributes[i]) extraAttributes.append(list->attributes[i]->clone());
  return ErrorCode();
}

// An empty text does not erase an earlier one.
ErrorCode ExrFileData::setExtraAttributes(const char* text) {
  if (text && *text) extraAttributeText = text;
  return ErrorCode();
}

ErrorCode ExrFileData::setStampText(const char* text) {
  // Kept like the other attributes, so that the header build writes it.
  if (text && *text) stampText = text;
  return ErrorCode();
}

// Unlike the extra-attribute text, a null or empty text here does clear what was stored.
ErrorCode ExrFileData::setZwk2LayersInfo(const char* text) {
  zwk2LayersJson = text ? text : "";
  return ErrorCode();
}

// Turns the channel callbacks into the table that buildHeaders and writePart work from. The
// resolution must be set first. Everything needed is copied, so the callbacks are not used after
// the call.
ErrorCode ExrFileData::setChannels(const ZUtils::Table<void*, 100>* list) {
  static constexpr const char* kWhere = "ExrFileData::setChannels";
  if (!list) return ErrorCode(kWhere, -1, "No channels specified");
  if (width == 0 || height == 0) return ErrorCode(kWhere, -2, "No resolution specified yet");
  channelTable.clear();
  int depthCount = 0;
  for (int i = 0; i < list->count; ++i) {
    auto* d = static_cast<ZUtils::RegionChannelCallback*>((*list)[i]);
    if (!d) continue;
    const uint32_t flags = uint32_t(d->getFlags());
    // A channel that is not to be written is dropped here unless it is marked as listed only.
    if ((flags & kNotWritten) && !(flags & kListedOnly)) continue;
    ExrChannelRecord r;
    // The position in the caller's list, counted with the skipped entries. writePart uses it as an
    // index into the region's channels, so both must have the same order.
    r.sourceIndex = i;
    r.kind = d->getType();
    r.alias = d->getId();
    r.flags = flags;
    r.name = d->getName() ? d->getName() : "";
    if (r.alias == ZUtils::kChannelIdDepth) ++depthCount;
    channelTable.push_back(std::move(r));
  }
  // With more than one depth channel none of them may take the plain name "Z", as they would
  // collide; buildHeaders then uses their own names.
  severalDepthChannels = depthCount > 1;
  return ErrorCode();
}

// Picks the part for a channel and shortens the name to what remains inside it. In a multi-part
// file "diffuse.left" goes to the part "diffuse" as "left". Without a dot, useOther puts the
// channel under its full name into "other"; otherwise the name becomes the part and is emptied,
// leaving plain component names such as "R". A single-part file keeps the full name.
int ExrFileData::partIndexFor(std::string& name, bool useOther) {
  std::string part;
  if (multiPart) {
    const size_t dot = name.find('.');
    if (dot != std::string::npos && dot + 1 < name.size()) {
      part = name.substr(0, dot);
      name = name.substr(dot + 1);
    } else if (useOther) {
      part = "other";
    } else {
      part = name;
      name.clear();
    }
  }
  return namedPart(part);
}

// Finds the part or creates its header. Searching first keeps part names unique, which a
// multi-part file requires. headers, partNames and partCount grow together, so one index serves
// them all. The resolution, data window and compression must be settled before the first call,
// because they are copied into the header.
int ExrFileData::namedPart(const std::string& part) {
  for (int i = 0; i < partCount; ++i)
    if (partNames[size_t(i)] == part) return i;
  // dataWindow holds exclusive right and bottom edges, whereas the EXR box includes its last
  // pixel.
  const Imath::Box2i window(Imath::V2i(dataWindow[0], dataWindow[1]),
                            Imath::V2i(dataWindow[2] - 1, dataWindow[3] - 1));
  Imf::Header h(width, height, window, pixelAspect, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                Imf::Compression(exrCompressionOfCode(compressionCode)));
  h.setType(Imf::SCANLINEIMAGE);
  if (multiPart) h.setName(part);
  headers.push_back(std::move(h));
  partNames.push_back(part);
  return partCount++;
}

// Gives each channel of the table its part, its pixel type and its component names, creating
// headers on the way, and then puts the attributes into the first header. It starts from nothing
// each time, so it can run again for another data window. It has to run after the data window is
// known and before createFile.
void ExrFileData::buildHeaders() {
  partCount = 0;
  colorPartIndex = -1;
  headers.clear();
  partNames.clear();
  const std::string colorPartName = multiPart ? "rgba" : "";
  // Codes 9 and 10 are DWAA and DWAB, which select lossy coding by channel names such as R, G and
  // B. Channels flagged kNonColour get the long names to stay out of that.
  const bool longNames = compressionCode == 9 || compressionCode == 10;
  ExrChannelInfoSet info;
  int index = 0;
  for (ExrChannelRecord& r : channelTable) {
    for (auto& c : r.components) c.clear();
    r.partIndex = -1;
    const std::string key0 = r.alias == ZUtils::kChannelIdColor   ? "RGB color"
                             : r.alias == ZUtils::kChannelIdAlpha ? "Alpha"
                                                                  : "";
    // Listed only: the channel gets its JSON entry, and its part index stays -1, so writePart
    // passes over it.
    if (r.flags & kNotWritten) {
      info.add(key0.empty() ? r.name : key0, r.alias, index++, int(r.flags), r.kind);
      continue;
    }
    // Integer channels are stored as UINT whatever the bit depth; the others follow kAlwaysFloat
    // first and the file's pixel type second.
    r.type = r.kind == 4 ? Imf::UINT : ((r.flags & kAlwaysFloat) ? Imf::FLOAT : pixelType);
    const bool lng = (r.flags & kNonColour) && longNames;
    const char* rgb[3] = {lng ? "red" : "R", lng ? "green" : "G", lng ? "blue" : "B"};
    std::string base = r.name;
    // Creates the colour part on first use, so a file without colour and alpha has no empty "rgba"
    // part. Colour and alpha share it.
    auto colourPart = [&]() {
      if (colorPartIndex < 0) colorPartIndex = namedPart(colorPartName);
      return colorPartIndex;
    };
    // "normal" with "X" gives "normal.X"; an empty base gives just "X".
    auto suffixed = [&](const char* s) { return base.empty() ? std::string(s) : base + "." + s; };
    // A single depth channel gets the conventional EXR name "Z" and, in a multi-part file, a part
    // of its own.
    if (r.kind == 1 && r.alias == ZUtils::kChannelIdDepth && !severalDepthChannels) {
      r.partIndex = namedPart(multiPart ? "depth" : "");
      base = "Z";
      r.components[0] = "Z";
    } else if (r.kind == 1) {
      r.partIndex = partIndexFor(base, true);
      r.components[0] = base;
    } else if (r.kind == 2 && r.alias == ZUtils::kChannelIdAlpha) {
      // Only the first of the three elements gets a name. writePart fills it with the mean of the
      // three.
      r.partIndex = colourPart();
      base = "";
      r.components[0] = "A";
    } else if (r.kind == 2 && r.alias == ZUtils::kChannelIdColor) {
      r.partIndex = colourPart();
      base = "";
      for (int k = 0; k < 3; ++k) r.components[k] = rgb[k];
    } else if (r.kind == 2) {
      r.partIndex = partIndexFor(base, false);
      for (int k = 0; k < 3; ++k) r.components[k] = suffixed(rgb[k]);
    } else if (r.kind == 3) {
      r.partIndex = partIndexFor(base, false);
      r.components[0] = suffixed("X");
      r.components[1] = suffixed("Y");
    } else if (r.kind == 4) {
      r.partIndex = partIndexFor(base, true);
      r.components[0] = base;
    } else if (r.kind == 5) {
      r.partIndex = partIndexFor(base, false);
      r.components[0] = suffixed("X");
      r.components[1] = suffixed("Y");
      r.components[2] = suffixed("Z");
    } else if (r.kind == 6) {
      r.partIndex = partIndexFor(base, false);
      for (int k = 0; k < 3; ++k) r.components[k] = suffixed(rgb[k]);
      r.components[3] = suffixed("A");
    } else {
      // An unknown kind has no EXR channel; it is still listed.
      info.add(key0.empty() ? r.name : key0, r.alias, index++, int(r.flags), r.kind);
      continue;
    }
    for (const std::string& c : r.components)
      if (!c.empty()) headers[size_t(r.partIndex)].channels().insert(c, Imf::Channel(r.type, 1, 1, false));
    // The key in the JSON list is the part name joined to the rest of the channel name: the part
    // "other" with "id" gives "other.id", and the part "diffuse" with an empty base gives
    // "diffuse". Colour and alpha use their fixed keys instead.
    std::string key = base;
    if (multiPart) {
      const std::string& part = partNames[size_t(r.partIndex)];
      key = base.empty() ? part : part + "." + base;
    }
    if (!key0.empty()) key = key0;
    info.add(key, r.alias, index++, int(r.flags), r.kind);
  }
  // A file without channels still needs its one part.
  if (partCount == 0) {
    (void)namedPart(multiPart ? "rgba" : "");
  }
  // Attributes go into the first part only. The text comes before the list, so a list attribute of
  // the same name and type replaces the one from the text. Errors are dropped on purpose of these
  // calls, so a bad attribute does not stop the image from being written.
  Imf::Header& h = headers[0];
  h.insert("zorvChannelInfo", Imf::StringAttribute(info.toJson()));
  h.insert("zorvChannelsHasUpscaling", Imf::IntAttribute(hasUpscaling));
  (void)ExrFileDataBase::setCameraInfo(&cameraInfo);
  (void)ExrFileDataBase::setExtraAttributes(extraAttributeText.c_str());
  (void)ExrFileDataBase::setExtraAttributes(&extraAttributes);
  (void)ExrFileDataBase::setZorvInfo(&rendererInfo);
  (void)ExrFileDataBase::setZwk2LayersInfo(zwk2LayersJson.c_str());
  (void)ExrFileDataBase::setStampText(stampText.c_str());
}

// Aims at batches of 0x200000 bytes at 12 bytes per pixel, rounded up to whole chunks. A width of
// 1920 with ZIP gives 2097152 / 23040 = 91 rows, rounded up to 96. The result is at least 1 and at
// most the image height when that is positive.
int ExrFileData::batchRows(int dataWidth, int dataHeight, int code) {
  const int c = exrLinesPerChunk(exrCompressionOfCode(code));
  int w = dataWidth > 0 ? int(0x200000 / (int64_t(dataWidth) * 12)) : 1;
  w = std::max(w, 1);
  w = std::max(c, (w + c - 1) / c * c);
  return std::max(1, std::min(w, dataHeight));
}

// Lowers the batch for a part with many channels so that its buffers stay near kPartBatchBytes.
// The fit is rounded up to whole chunks, so 20 rows with 16 lines per chunk become 32, and a
// single chunk may exceed the budget. The result does not exceed the rows passed in, except that
// it is at least 1.
int ExrFileData::partBatchRows(int rows, int dataWidth, int floatsPerPixel, int code) {
  if (dataWidth <= 0 || floatsPerPixel <= 0) return rows;
  const int c = exrLinesPerChunk(exrCompressionOfCode(code));
  const int64_t fit = std::max<int64_t>(1, kPartBatchBytes / (int64_t(dataWidth) * floatsPerPixel * 4));
  const int64_t whole = std::max<int64_t>(c, (fit + c - 1) / c * c);
  return int(std::max<int64_t>(1, std::min<int64_t>(rows, whole)));
}

// Opens the file once for all parts; later calls do nothing until close resets the flag.
ErrorCode ExrFileData::createFile(int threads) {
  static constexpr const char* kWhere = "ExrFileData::createFile";
  if (created) return ErrorCode();
  outputFile.reset();
  // Set before the attempt, so a failed creation is not tried again. A later call then returns no
  // error although there is no file, which is why writeRegion also checks outputFile.
  created = true;
  if (headers.empty()) return ErrorCode(kWhere, -1, "Header not created yet");
  try {
    outputFile = std::make_unique<EXRMultiPartOutputFile>(fileName.c_str(), headers.data(), partCount, true,
                                                          threads < 2 ? 0 : threads);
  } catch (const std::exception& e) {
    outputFile.reset();
    return ErrorCode(kWhere, -1, "Error creating OpenExr file: %s", exceptionText(e));
  }
  return ErrorCode();
}

namespace {

// Row y of a region channel, pixels [x0, x1), as its elements: half-resolution content enlarged by
// repetition (flag 0x100000, and integer channels) or bilinearly.
void regionRow(ZUtils::RenderRegionData* region, int channel, int y, int x0, int x1, uint8_t* out,
               std::vector<uint8_t>& scratch) {
  const ZUtils::RegionChannel& c = region->channels[channel];
  const int s = ZUtils::channelTypeSize(c.type);
  const int w = region->width;
  if (!(c.flags & ZUtils::kChannelHalfRes)) {
    // One copy per piece of a storage block.
    const ZUtils::MBVTable& t = *c.storage;
    int64_t first = int64_t(y) * w + x0, count = x1 - x0;
    // Storage comes in blocks, so a row may span several. With 1000 elements per block, a run
    // starting at element 1900 copies 100 elements and then continues at the start of the next
    // block.
    while (count > 0) {
      const int64_t offset = first % t.elementsPerBlock;
      const int64_t n = std::min(count, int64_t(t.elementsPerBlock) - offset);
      std::memcpy(out, t.element(int32_t(first)), size_t(n) * s);
      out += n * s;
      first += n;
      count -= n;
    }
    return;
  }
  // Half-resolution rows still lie a full width apart in storage. For width 100, pixel x 7 in row
  // 5 comes from 2 * 100 + 3 = 203. Integers take this way too, so that no value appears which the
  // source does not contain.
  if ((c.flags & ZUtils::kChannelHalfResRepeat) || c.type == ZUtils::kChannelInt) {
    const int64_t k0 = int64_t(y / 2) * w;
    for (int x = x0; x < x1; ++x)
      std::memcpy(out + size_t(x - x0) * s, region->pixel(channel, k0 + x / 2), size_t(s));
    return;
  }
  // The interpolation produces a full-width row, from which only the wanted columns are copied at
  // the end.
  scratch.resize(size_t(w) * s);
  const ZUtils::HalfResRow run = {w, region->height, 0, y, w};
  switch (c.type) {
    case ZUtils::kChannelFloat:
      ZUtils::upsampleHalfResRow(run, *c.storage, reinterpret_cast<float*>(scratch.data()));
      break;
    case ZUtils::kChannelColor:
    case ZUtils::kChannelVector:
      ZUtils::upsampleHalfResRow(run, *c.storage, reinterpret_cast<ZUtils::Color*>(scratch.data()));
      break;
    case ZUtils::kChannelVector2:
      ZUtils::upsampleHalfResRow(run, *c.storage, reinterpret_cast<ZUtils::Vector2*>(scratch.data()));
      break;
    // Colour and alpha are enlarged into separate arrays and then interleaved to four floats per
    // pixel; the alpha value is taken from the red component.
    case ZUtils::kChannelAColor: {
      std::vector<ZUtils::Color> colors(static_cast<size_t>(w)), alphas(static_cast<size_t>(w));
      ZUtils::upsampleHalfResRow(run, *c.storage, colors.data(), alphas.data());
      auto* px = reinterpret_cast<float*>(scratch.data());
      for (int j = 0; j < w; ++j) {
        px[4 * j] = colors[size_t(j)].r;
        px[4 * j + 1] = colors[size_t(j)].g;
        px[4 * j + 2] = colors[size_t(j)].b;
        px[4 * j + 3] = alphas[size_t(j)].r;
      }
      break;
    }
    default:
      break;
  }
  std::memcpy(out, scratch.data() + size_t(x0) * s, size_t(x1 - x0) * s);
}

}  // namespace

// Writes one part in batches of rows: fetch, correct, convert, then hand over to the library. It
// returns false only when the region's row source fails; library errors leave as exceptions and
// are caught in ExrFile::WTRegion.
bool ExrFileData::writePart(int part, ZUtils::RenderRegionData* region, int rows, uint32_t writeFlags) {
  const int x0 = dataWindow[0], y0 = dataWindow[1], x1 = dataWindow[2], y1 = dataWindow[3];
  const int dw = x1 - x0;
  struct Buffer {
    const ExrChannelRecord* record;
    int source;
    int comps;
    bool made;  // by the region's row source
    std::vector<float> data;
  };
  std::vector<Buffer> buffers;
  for (const ExrChannelRecord& r : channelTable) {
    if (r.partIndex != part || (r.flags & kNotWritten)) continue;
    if (r.sourceIndex >= region->channels.count) continue;
    const ZUtils::RegionChannel& c = region->channels[r.sourceIndex];
    const bool made = region->madeFromRows(r.sourceIndex);
    // A channel without data, or whose type no longer fits the table, gets no buffer. It stays in
    // the header, and the library fills a channel missing from the frame buffer with zeros.
    if ((!c.storage && !made) || c.type != r.kind) continue;
    buffers.push_back({&r, r.sourceIndex, componentsOfKind(r.kind), made, {}});
  }
  int floats = 0;
  for (const Buffer& b : buffers) floats += b.comps;
  // All buffers of the part exist at the same time, so the batch size depends on the sum of their
  // components.
  rows = partBatchRows(rows, dw, floats, compressionCode);
  lastBatchRows = std::max(lastBatchRows, rows);
  // Every element takes 4 bytes, integers included: their bits are copied into the float storage
  // and are not converted.
  for (Buffer& b : buffers) b.data.resize(size_t(dw) * rows * b.comps);
  const bool corrections =
      (writeFlags & 1) && colorCorrectionMode != 0 && colorCorrectionCount > 0 && colorCorrections;
  const int alphaSource = region->findChannelById(ZUtils::kChannelIdAlpha);
  auto* query = static_cast<ZUtils::ChannelCompositionQuery*>(region->newInterface(ZUtils::kChannelCompositionQueryId));
  static EnvVarInt rgbToo("ZORV_ZWK_COLOR_CORRECT_RGB_TOO", 1);
  std::vector<uint8_t> scratch, alphaRaw;
  std::vector<ZUtils::Color> alphas;
  Imf::OutputPart out(*outputFile, part);
  // Rows go out in increasing order from the top of the data window, as the header's line order
  // requires; the last batch may be shorter.
  for (int first = y0; first < y1; first += rows) {
    const int n = std::min(rows, y1 - first);
    // Each begin is matched by an end after the batch, so the corrections are bracketed once per
    // batch and not once per row.
    if (corrections)
      for (int i = 0; i < colorCorrectionCount; ++i)
        if (colorCorrections[i]) colorCorrections[i]->begin(1, 0, region->colorCorrectionArgument);
    Imf::FrameBuffer fb;
    for (Buffer& b : buffers) {
      const ExrChannelRecord& r = *b.record;
      const ZUtils::RegionChannel& c = region->channels[b.source];
      // Corrections touch only colour channels with the id 126 or 153; all others are written as
      // they are.
      const bool corrected = corrections && c.type == ZUtils::kChannelColor && (c.id == 126 || c.id == 153);
      int option = 0, mode = 1;
      if (corrected) {
        option = query ? query->getComposition(b.source) : 0;
        if (c.id == 126 && region->hasPlainChannel153()) {
          mode = 4;
          if (rgbToo.get() == 0) option = 0;
        }
      }
      // A corrected channel with a composition option starts from zeros instead of its own pixels.
      // Neither the row source nor the storage is read for it.
      const bool zeroed = corrected && option != 0;
      // The row source fills the whole batch in one call, unlike stored channels, which are read
      // row by row below.
      if (b.made && !zeroed && !region->readSourceRows(b.source, first, n, x0, x1, b.data.data())) return false;
      for (int y = 0; y < n; ++y) {
        auto* row = reinterpret_cast<uint8_t*>(b.data.data()) + size_t(y) * dw * b.comps * 4;
        if (zeroed)
          std::memset(row, 0, size_t(dw) * b.comps * 4);
        else if (!b.made)
          regionRow(region, b.source, first + y, x0, x1, row, scratch);
        if (!corrected) continue;
        // Stays null when the region has no stored alpha channel; the corrections then receive no
        // alpha row.
        ZUtils::Color* alphaRow = nullptr;
        if (alphaSource >= 0 && region->channels[alphaSource].storage && !region->madeFromRows(alphaSource)) {
          const int as = ZUtils::channelTypeSize(region->channels[alphaSource].type);
          alphaRaw.resize(size_t(dw) * as);
          alphas.resize(size_t(dw));
          regionRow(region, alphaSource, first + y, x0, x1, alphaRaw.data(), scratch);
          const auto* f = reinterpret_cast<const float*>(alphaRaw.data());
          // Brings the alpha into three components: a single float is repeated, a four-float pixel
          // gives its last element three times, and three floats are taken as they are.
          for (int j = 0; j < dw; ++j)
            alphas[size_t(j)] = as == 4    ? ZUtils::Color(f[j], f[j], f[j])
                                : as == 16 ? ZUtils::Color(f[4 * j + 3], f[4 * j + 3], f[4 * j + 3])
                                           : ZUtils::Color(f[3 * j], f[3 * j + 1], f[3 * j + 2]);
          alphaRow = alphas.data();
        }
        // The corrections run in list order on the same row, so each one sees the result of the
        // one before. They are given the image position of the row, not its place in the batch.
        for (int i = 0; i < colorCorrectionCount; ++i)
          if (colorCorrections[i])
            colorCorrections[i]->apply(reinterpret_cast<ZUtils::Color*>(row), alphaRow, dw, x0, first + y, mode);
      }
      // Done after the corrections and before the half conversion, as it needs final float values.
      // The pixel (0.2, 0.4, 0.6) becomes about 0.4 in all three elements, the first of which is
      // written as "A".
      if (r.alias == ZUtils::kChannelIdAlpha && r.kind == 2) {
        for (size_t p = 0; p < size_t(dw) * n; ++p) {
          float* v = &b.data[p * 3];
          const float mean = (v[0] + v[1] + v[2]) * 0.33333334f;
          v[0] = v[1] = v[2] = mean;
        }
      }
      // Has to come last, because the slots no longer hold floats afterwards.
      if (r.type == Imf::HALF) convertFloatsToHalf(b.data.data(), size_t(dw) * n * b.comps);
      const size_t xs = size_t(b.comps) * 4, ys = xs * dw;
      // The library addresses pixels by absolute x and y, so the origin of the batch is
      // subtracted. With x0 10, first 32, three components and a width of 100, the base lies 120 +
      // 38400 bytes lower, and pixel (10, 32) hits the first element. As first changes, the slices
      // are rebuilt for each batch.
      const uintptr_t base = reinterpret_cast<uintptr_t>(b.data.data()) - uintptr_t(x0) * xs - uintptr_t(first) * ys;
      for (int k = 0; k < 4; ++k) {
        if (r.components[k].empty()) continue;
        fb.insert(r.components[k], Imf::Slice(r.type, reinterpret_cast<char*>(base + uintptr_t(k) * 4), xs, ys));
      }
    }
    if (corrections)
      for (int i = 0; i < colorCorrectionCount; ++i)
        if (colorCorrections[i]) colorCorrections[i]->end(1);
    out.setFrameBuffer(fb);
    // Reads from the buffers through the slices, so the buffers must stay in place until this
    // returns.
    out.writePixels(n);
  }
  return true;
}

// Settles the data window, builds the headers, creates the file and writes part after part; each
// step relies on the one before. A null region is not an error and writes nothing.
ErrorCode ExrFileData::writeRegion(ZUtils::RenderRegionData* region, ZUtils::ProgressCallback* progress,
                                   uint32_t flags) {
  if (!region) return ErrorCode();
  // Rows are found in storage by the region's width and written by the file's width, so the two
  // sizes must agree.
  if (region->width != width || region->height != height)
    return ErrorCode("ExrFileData::writeRegion", -1,
                     "Region data size (%i x %i) differs from the resolution (%i x %i)", region->width,
                     region->height, width, height);
  int r[4] = {renderRegion.x, renderRegion.y, renderRegion.x + renderRegion.width,
              renderRegion.y + renderRegion.height};
  // With this region flag the crop is given at half the size of the pixels, so all edges double:
  // 10, 10, 110, 60 becomes 20, 20, 220, 120.
  if (region->regionFlags & 2)
    for (int& v : r) v *= 2;
  // Mode 0 takes the crop as it is, mode 1 the computed window cut to the crop, and any other mode
  // the whole image.
  if (dataWindowMode == 0) {
    std::copy(r, r + 4, dataWindow);
  } else if (dataWindowMode == 1) {
    const RegionRect a = ZUtils::computeDataWindow(region, width, height);
    dataWindow[0] = std::max(a.x0, r[0]);
    dataWindow[1] = std::max(a.y0, r[1]);
    dataWindow[2] = std::min(a.x1, r[2]);
    dataWindow[3] = std::min(a.y1, r[3]);
    // When nothing of the computed window lies in the crop, one pixel at the crop's corner keeps
    // the window valid.
    if (dataWindow[2] <= dataWindow[0] || dataWindow[3] <= dataWindow[1]) {
      dataWindow[0] = r[0];
      dataWindow[1] = r[1];
      dataWindow[2] = r[0] + 1;
      dataWindow[3] = r[1] + 1;
    }
  } else {
    dataWindow[0] = 0;
    dataWindow[1] = 0;
    dataWindow[2] = width;
    dataWindow[3] = height;
  }
  // The rectangle must lie inside the region's pixels, which cover the image.
  dataWindow[0] = std::clamp(dataWindow[0], 0, width);
  dataWindow[2] = std::clamp(dataWindow[2], 0, width);
  dataWindow[1] = std::clamp(dataWindow[1], 0, height);
  dataWindow[3] = std::clamp(dataWindow[3], 0, height);
  // Reached when the crop lies wholly outside the image. No file has been created by this function
  // yet.
  if (dataWindow[2] <= dataWindow[0] || dataWindow[3] <= dataWindow[1])
    return ErrorCode("ExrFileData::writeRegion", -1, "Empty data window (%i, %i)-(%i, %i)", dataWindow[0],
                     dataWindow[1], dataWindow[2], dataWindow[3]);
  buildHeaders();
  const int dw = dataWindow[2] - dataWindow[0], dh = dataWindow[3] - dataWindow[1];
  const int rows = batchRows(dw, dh, compressionCode);
  lastBatchRows = 0;
  const int c = exrLinesPerChunk(exrCompressionOfCode(compressionCode));
  // More threads than chunks in a batch would have nothing to do: 96 rows at 16 lines per chunk
  // allow at most 95 / 16 + 1 = 6.
  const int threads = std::min(Imf::globalThreadCount(), (rows - 1) / c + 1);
  if (ErrorCode e = createFile(threads)) return e;
  if (!outputFile) return ErrorCode("ExrFileData::writeRegion", -1, "Error creating OpenExr file");
  if (progress) progress->setTotal(partCount * dh);
  // The colour part is written first, the others follow in index order. With three parts and
  // colour at index 2 the order is 2, 0, 1; with colour at 0, or no colour part, it is the plain
  // order.
  std::vector<int> order;
  if (colorPartIndex > 0) order.push_back(colorPartIndex);
  for (int p = 0; p < partCount; ++p)
    if (p != colorPartIndex || colorPartIndex <= 0) order.push_back(p);
  for (size_t i = 0; i < order.size(); ++i) {
    if (!writePart(order[i], region, rows, flags))
      return ErrorCode("ExrFileData::writeRegion", -1, "Could not read the rows of part %i's channels", order[i]);
    if (progress) {
      // Progress counts rows over all parts and moves on once per finished part. The answer of the
      // query is not used, so it does not stop the writing.
      progress->setProgress(int(i + 1) * dh);
      (void)progress->query();
    }
  }
  return ErrorCode();
}

// Closes both files and returns the object to its state before setChannels. The channel table is
// emptied, so the channels have to be set again before another region is written; the stored
// camera, texts and attributes remain.
ErrorCode ExrFileData::close() {
  static constexpr const char* kWhere = "ExrFileData::close";
  ErrorCode result;
  try {
    inputFile.reset();
  } catch (const std::exception& e) {
    result = ErrorCode(kWhere, -1, "Error closing OpenExr input file: %s", exceptionText(e));
  }
  if (outputFile) {
    try {
      outputFile->m_stream.flush();
    } catch (const std::exception& e) {
      result = ErrorCode(kWhere, -1, "Error flushing OpenExr output file: %s", exceptionText(e));
    }
    // Destroying the file object still writes data, and a failure there arrives through this
    // record instead of a return value. It must therefore outlive the reset, and it is used only
    // if no earlier error was found.
    ErrorCode lost;
    outputFile->m_stream.reportFailureTo(&lost);
    try {
      outputFile.reset();
    } catch (const std::exception& e) {
      result = ErrorCode(kWhere, -1, "Error closing OpenExr output file: %s", exceptionText(e));
    }
    if (lost && !result) result = ErrorCode(std::move(lost), kWhere, -1, "Error closing OpenExr output file");
  }
  headers.clear();
  partNames.clear();
  partCount = 0;
  channelTable.clear();
  created = false;
  return result;
}

// --- the file object ---

ExrFile::ExrFile(int kind) { makeData(kind); }

ExrFile::~ExrFile() = default;

// Kind 1 makes a tiled file, kind 2 a multi-part scanline file, and any other kind a single-part
// one. Calling it again replaces the data object together with all settings made on it.
void ExrFile::makeData(int kind) {
  m_kind = kind;
  if (kind == 1)
    m_data = std::make_unique<ExrTiledFileData>();
  else
    m_data = std::make_unique<ExrFileData>(kind == 2);
}

// Only remembers the path; the stream argument is not used, and nothing is opened here.
ErrorCode ExrFile::Create(const char* path, PStream*) {
  if (!m_data) return ErrorCode("ExrFile::Create", -1, "Cannot create exr file data");
  m_data->setFileName(path);
  return ErrorCode();
}

ErrorCode ExrFile::Close() { return m_data ? m_data->close() : ErrorCode(); }

// Sets the pixel type and writes nothing; up to 16 bits means HALF, more means FLOAT.
ErrorCode ExrFile::WriteHeader(int bits) {
  if (m_data) m_data->setBitsPerChannel(bits);
  return ErrorCode();
}

// Has to come before the channel information, since ExrFileData::setChannels refuses a width or
// height of zero.
ErrorCode ExrFile::WTResolution(int32_t w, int32_t h, float aspect) {
  if (m_data) {
    m_data->width = w;
    m_data->height = h;
    // OpenEXR refuses a ratio that is not positive; an unset one means square pixels.
    m_data->pixelAspect = aspect > 0.0f && std::isfinite(aspect) ? aspect : 1.0f;
  }
  return ErrorCode();
}

// Only the tiled kind has tiles; for the others the call is ignored without an error.
ErrorCode ExrFile::WTTileInfo(int32_t tw, int32_t th, int32_t variable) {
  if (m_data && m_kind == 1) {
    m_data->tileWidth = tw;
    m_data->tileHeight = th;
    m_data->variableBucketSize = variable;
  }
  return ErrorCode();
}

// The point where library exceptions from writeRegion turn into an ErrorCode, so callers need no
// try block around the pixel writing.
ErrorCode ExrFile::WTRegion(ZUtils::RenderRegionData* region, int createArgument, uint32_t flags, int32_t,
                            ZUtils::ProgressCallback* progress) {
  static constexpr const char* kWhere = "ExrFile::WTRegion";
  if (!region || !m_data) return ErrorCode();
  if (ErrorCode e = m_data->create(createArgument)) {
    e.push(kWhere, -1, "Error creating OpenExr file");
    return e;
  }
  try {
    return m_data->writeRegion(region, progress, flags);
  } catch (const std::exception& e) {
    return ErrorCode(kWhere, -1, m_kind == 1 ? "Error writing tile to .exr file: %s" : "Error writing .exr file: %s",
                     exceptionText(e));
  }
}

ErrorCode ExrFile::WTChannelInfo(const ZUtils::Table<void*, 100>* channels) {
  return m_data ? m_data->setChannels(channels) : ErrorCode();
}

// Builds the channel list from the region itself. Every channel gets an entry, in order, so list
// positions equal the region's channel indices, as writePart expects.
ErrorCode ExrFile::WTChannelInfoRegion(ZUtils::RenderRegionData* region) {
  static constexpr const char* kWhere = "ExrFile::WTChannelInfo";
  if (!region) return ErrorCode(kWhere, -1, "No region data specified");
  if (!m_data) return ErrorCode(kWhere, -1, "EXR data not created");
  // Owns the callbacks until setChannels returns; the list holds bare pointers to them. Growing
  // the vector moves only the owning pointers, so those already in the list stay valid.
  std::vector<std::unique_ptr<RIFileRegionChannelCallback>> owned;
  ZUtils::Table<void*, 100> list;
  for (int i = 0; i < region->channels.count; ++i) {
    owned.push_back(std::make_unique<RIFileRegionChannelCallback>(region->channels[i]));
    list.append(owned.back().get());
  }
  return m_data->setChannels(&list);
}

ErrorCode ExrFile::WTCameraInfo(const RawCameraInfo* camera) {
  return m_data ? m_data->setCameraInfo(camera) : ErrorCode();
}

ErrorCode ExrFile::WTZorvInfo(const ZUtils::ZorvInfoTable* table) {
  return m_data ? m_data->setZorvInfo(table) : ErrorCode();
}

ErrorCode ExrFile::WTRenderRegion(const CropRegion* region) {
  if (m_data && region) m_data->renderRegion = *region;
  return ErrorCode();
}

// An empty list returns early and so leaves attributes set before untouched.
ErrorCode ExrFile::WTRIExtraAttributes(const ZUtils::RIAttributeList* attributes) {
  if (!m_data || !attributes || attributes->attributes.count == 0) return ErrorCode();
  return m_data->setExtraAttributes(attributes);
}

ErrorCode ExrFile::WTExtraAttributes(const char* text) {
  if (!m_data || !text || !*text) return ErrorCode();
  return m_data->setExtraAttributes(text);
}

ErrorCode ExrFile::WTStampText(const char* text) {
  if (!m_data || !text || !*text) return ErrorCode();
  return m_data->setStampText(text);
}

ErrorCode ExrFile::writeTag278(int32_t frame) {
  if (m_data) m_data->tag278Value = frame;
  return ErrorCode();
}

// Only the pointer to the list is kept, not a copy, so the array and its corrections must stay
// alive until the regions are written.
ErrorCode ExrFile::setColorCorrections(int32_t mode, int32_t count, ColCor** list) {
  if (!m_data) return ErrorCode("ExrFile::setColorCorrections", -1, "No EXR data object");
  m_data->colorCorrectionMode = mode;
  m_data->colorCorrectionCount = count;
  m_data->colorCorrections = list;
  return ErrorCode();
}

// Takes the codes of exrCompressionOfCode, not the library's own enum values.
void ExrFile::setCompression(int code) {
  if (m_data) m_data->setCompression(code);
}

void ExrFile::setDataWindowMode(int mode) {
  if (m_data) m_data->setDataWindowMode(mode);
}

void ExrFile::setHasUpscaling(int flag) {
  if (m_data) m_data->hasUpscaling = flag;
}

// Passes a null text on, unlike the stamp and extra-attribute calls, so a scanline file can have
// its stored layers text cleared.
ErrorCode ExrFile::WTZwk2LayersInfo(const char* text) {
  if (!m_data) return ErrorCode("ExrFile::WTZwk2LayersInfo", -1, "No EXR data object");
  return m_data->setZwk2LayersInfo(text);
}
