/*
 * Presents a family of image files, named by one template with tile, frame and attribute tags, as
 * a single bitmap buffer whose tiles load on first use. The constructor analyses the tags and
 * loadFile stores the template; while that is empty, lookups give transparent black. A lookup
 * passes through selectBuffer, which turns uv into a tile and a position inside it, to
 * getTileBuffer, which searches m_tiles and on a miss has createTileHandle expand the name and
 * load the file through the manager. m_tilesLock guards the table, whose handles this class
 * releases in clearTiles.
 */
#include "utils/imagefile/def_multi_buffer.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "utils/core/c_string.h"
#include "utils/core/frame_number.h"
#include "utils/core/hash_string64.h"
#include "utils/image/img_error.h"
#include "utils/core/lookup3.h"
#include "utils/core/memory_tag_guard.h"
#include "utils/core/progress_callback.h"

namespace ZUtils {

namespace {

// Includes the terminating zero, so expanded names are cut to 2047 characters.
constexpr size_t kNameBuffer = 2048;

// For queries made without a context: tile (0, 0) of one frame.
class DefaultEvalContext : public BmpEvalContext {
 public:
  DefaultEvalContext(int scheme, int frame) : m_scheme(scheme), m_frame(frame) {}
  void getUV(float uv[2]) override { uv[0] = uv[1] = 0.0f; }
  int getLookupInt() override { return m_scheme; }
  bool getFrame(int& frame) override {
    frame = m_frame;
    return true;
  }

 private:
  int m_scheme;
  int m_frame;
};

bool startsWithNoCase(const char* s, const char* prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

// Every occurrence of tag (compared without case) replaced.
std::string replaceNoCase(const std::string& text, const std::string& tag, const std::string& replacement) {
  // An empty tag would match at every position without moving on, and the loop would never end.
  if (tag.empty()) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // The replacement goes straight to out and is not scanned again, so a replacement that
    // contains the tag cannot cause endless expansion.
    if (text.size() - i >= tag.size() && strncasecmp(text.c_str() + i, tag.c_str(), tag.size()) == 0) {
      out += replacement;
      i += tag.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string cut(std::string s, size_t maxChars) {
  if (s.size() > maxChars) s.resize(maxChars);
  return s;
}

}  // namespace

// Returns the tag flags and appends the user attributes found. Both outputs are optional: without
// attributes the tags are only flagged, and a null name has no tags.
int analyseBitmapTags(const char* name, std::vector<TileAttribute>* attributes, BmpAttributeRegistry* registry) {
  if (!name) return 0;
  int flags = 0;
  // At most one tile scheme is chosen, in the order UDIM, UVTILE, dollar. In a name with <UDIM>, a
  // $u is therefore not treated as a tile tag.
  if (std::strstr(name, "<UDIM>") || std::strstr(name, "<udim>")) {
    flags = kBmpTagUdim;
  } else if (std::strstr(name, "<UVTILE>") || std::strstr(name, "<uvtile>")) {
    flags = kBmpTagUvtile;
  } else {
    for (const char* p = std::strchr(name, '$'); p && !flags; p = std::strchr(p + 1, '$')) {
      const char c = p[1];
      // The second character is read only if the first is not the terminator, which keeps a '$' at
      // the very end within the string.
      const char d = c ? p[2] : 0;
      auto isUV = [](char x) { return x == 'U' || x == 'u' || x == 'V' || x == 'v'; };
      // A single digit before the letter is a zero-padded width, as in $3U.
      if (isUV(c) || (c >= '0' && c <= '9' && isUV(d))) flags = kBmpTagDollar;
    }
  }
  // The second pass collects frame and attribute tags and steps over the tile tags, which would
  // otherwise be taken for user attributes.
  for (const char* p = std::strchr(name, '<'); p; p = std::strchr(p, '<')) {
    if (startsWithNoCase(p, "<UDIM>")) {
      p += 6;
      continue;
    }
    if (startsWithNoCase(p, "<UVTILE>")) {
      p += 8;
      continue;
    }
    if (startsWithNoCase(p, "<frameNum>")) {
      flags |= kBmpTagFrame;
      p += 10;
      continue;
    }
    // A '<' that is never closed ends the scan, since no complete tag can follow it.
    const char* close = std::strchr(p + 1, '>');
    if (!close) break;
    const std::string tag(p + 1, close);
    if (!tag.empty()) {
      // Only "frame" followed by nothing or by digits is a frame tag: <frame04> is one,
      // <framework> is a user attribute. The loop starts at 5, just past the word.
      bool frameTag = tag.rfind("frame", 0) == 0;
      for (size_t i = 5; frameTag && i < tag.size(); ++i) frameTag = tag[i] >= '0' && tag[i] <= '9';
      if (frameTag) {
        flags |= kBmpTagFrame;
      } else {
        flags |= kBmpTagUserAttributes;
        if (attributes) {
          TileAttribute a;
          // With a registry the id and the stored name come from it; otherwise the id is the low
          // 32 bits of the name's hash. A tag that occurs twice is added twice, and both count
          // towards the limit in loadFile.
          if (registry) {
            a.id = registry->mapAttribute(tag.c_str(), a.name);
          } else {
            a.id = int32_t(uint32_t(hashString64(tag.data(), tag.size())));
            a.name = tag.c_str();
          }
          attributes->push_back(a);
        }
      }
    }
    p = close + 1;
  }
  return flags;
}

// Ten tiles make a row. For u = 2, v = 1 the index is 12, which gives 1013, or 0012 if the tag is
// written in lower case.
std::string expandUdimTag(const char* name, int u, int v) {
  const int index = u + 10 * v;
  char number[32];
  if (std::strstr(name, "<udim>"))
    ZUtils::snprintf(number, sizeof number, "%04i", index);
  else
    ZUtils::snprintf(number, sizeof number, "%i", index + 1001);
  return replaceNoCase(name, "<UDIM>", number);
}

// The upper-case tag counts from one, the lower-case tag from zero: u = 0, v = 2 gives _u1_v3 or
// _u0_v2.
std::string expandUvtileTag(const char* name, int u, int v) {
  char text[64];
  if (std::strstr(name, "<uvtile>"))
    ZUtils::snprintf(text, sizeof text, "_u%i_v%i", u, v);
  else
    ZUtils::snprintf(text, sizeof text, "_u%i_v%i", u + 1, v + 1);
  return replaceNoCase(name, "<UVTILE>", text);
}

// Capital letters count from one, small ones from zero. A '$' that starts no tag is copied
// unchanged.
std::string expandDollarTags(const char* name, int u, int v) {
  std::string out;
  auto valueOf = [&](char c, int& value) {
    switch (c) {
      case 'U': value = u + 1; return true;
      case 'V': value = v + 1; return true;
      case 'u': value = u; return true;
      case 'v': value = v; return true;
      default: return false;
    }
  };
  char text[64];
  for (const char* p = name; *p; ++p) {
    int value = 0;
    if (*p == '$' && valueOf(p[1], value)) {
      ZUtils::snprintf(text, sizeof text, "%i", value);
      out += text;
      ++p;
    } else if (*p == '$' && p[1] >= '0' && p[1] <= '9' && p[2] && valueOf(p[2], value)) {
      char format[16];
      // Builds the format at run time: $3U makes "%03i", so u = 4 is written as 005.
      ZUtils::snprintf(format, sizeof format, "%%0%ii", p[1] - '0');
      ZUtils::snprintf(text, sizeof text, format, value);
      out += text;
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

// Attributes are replaced one after another in the same string, so a value that contains a later
// attribute's tag has that tag expanded too. A null text removes the tag.
void expandUserAttributeTags(std::string& name, const std::vector<TileAttribute>& attributes,
                             BmpEvalContext* context) {
  if (attributes.empty() || !context) return;
  for (const TileAttribute& a : attributes) {
    const std::string tag = cut("<" + std::string(a.name.ptr() ? a.name.ptr() : "") + ">", kNameBuffer - 1);
    const char* value = context->getAttributeText(a.id);
    name = replaceNoCase(name, tag, value ? value : "");
  }
  name = cut(name, kNameBuffer - 1);
}

std::string expandBitmapFileName(const char* nameTemplate, const std::vector<TileAttribute>& attributes,
                                 int tagFlags, int u, int v, BmpEvalContext* context, BmpManager* manager,
                                 int frame) {
  // Frame number expansion comes first and the frame tags last, so resolveFrameTags sees a name
  // with tile numbers and attribute texts already in place.
  const CharString framed = expandFrameNumber(nameTemplate, frame);
  const char* base = framed.ptr() ? framed.ptr() : "";
  std::string name;
  switch (tagFlags & kBmpTagSchemeMask) {
    case kBmpTagUdim: name = expandUdimTag(base, u, v); break;
    case kBmpTagUvtile: name = expandUvtileTag(base, u, v); break;
    case kBmpTagDollar: name = expandDollarTags(base, u, v); break;
    default: name = cut(base, kNameBuffer - 2); break;
  }
  name = cut(name, kNameBuffer - 1);
  expandUserAttributeTags(name, attributes, context);
  if ((tagFlags & kBmpTagFrame) && manager) {
    // resolveFrameTags works in a plain character buffer. It is zero-filled and at most 2047
    // characters are copied in, so the name it receives is terminated.
    std::vector<char> buffer(kNameBuffer, 0);
    std::memcpy(buffer.data(), name.c_str(), std::min(name.size(), kNameBuffer - 1));
    manager->resolveFrameTags(buffer.data(), int(kNameBuffer), frame);
    name = buffer.data();
  }
  return name;
}

DefMultiBuffer::DefMultiBuffer(int kind, ResidencyManager* residencyManager, ThreadManager* threadManager,
                               BmpAttributeRegistry* registry, const char* fileName, BmpManager* manager,
                               void* userData, int transfer, float gamma)
    : m_manager(manager),
      m_kind(kind),
      m_residencyManager(residencyManager),
      m_threadManager(threadManager),
      m_registry(registry),
      m_nameAtCreation(fileName),
      m_userData(userData),
      m_transfer(transfer),
      m_gamma(gamma) {
  // The flags and attributes come from the name given at creation, while the tiles are named from
  // the template given to loadFile. Both names must therefore carry the same tags.
  m_tagFlags = analyseBitmapTags(fileName, &m_attributes, registry);
  m_tileScheme = m_tagFlags & kBmpTagSchemeMask;
}

DefMultiBuffer::~DefMultiBuffer() { clearTiles(); }

// Empties the table in one step under the write lock and passes the handles to the caller, who
// must release them. Lookups that come later create their tiles anew.
std::vector<BmpHandle*> DefMultiBuffer::takeTiles() {
  std::vector<BmpHandle*> handles;
  m_tilesLock.lockWrite();
  for (auto it = m_tiles.begin(); it != m_tiles.end(); ++it) handles.push_back(m_tiles.value(it.index()));
  m_tiles = HashMap<TileKey, BmpHandle*, TileKeyHash, TileKeyCompare>(10, 0.8f, 0.25f);
  m_tilesLock.unlockWrite();
  return handles;
}

void DefMultiBuffer::clearTiles() {
  // Released outside the table's lock: the manager takes its own.
  for (BmpHandle* h : takeTiles()) m_manager->releaseBitmap(h);
}

int DefMultiBuffer::tileCount() {
  m_tilesLock.lockRead();
  const int n = int(m_tiles.size());
  m_tilesLock.unlockRead();
  return n;
}

// Always fails, as tiles here come from files and not from an image in memory.
void DefMultiBuffer::initFromImage(ErrorCode& error, const void*, int, int, int) {
  error = makeImgError(kImgErrorFileFormat);
}

void DefMultiBuffer::loadFile(ErrorCode& error, const char* fileName, const char*, const char*, ProgressCallback* log,
                              int option) {
  // No file is opened here; the option and the log are kept for createTileHandle. The log must
  // stay valid for as long as lookups can still create tiles.
  m_dataWindowFlag = option;
  m_log = log;
  // More attributes than this do not fit the fixed array in TileKey.
  if (m_attributes.size() <= size_t(kMaxTileAttributes)) {
    m_nameTemplate = fileName ? fileName : "";
    error.reset();
    return;
  }
  if (log)
    log->log(kLogLevelError, "Bitmap file \"%s\" has too many user attribute tags: %i, max=%i!",
             m_nameAtCreation.ptr() ? m_nameAtCreation.ptr() : "", int(m_attributes.size()), kMaxTileAttributes);
  // The empty template makes selectBuffer return null, so every later lookup reports a missing
  // tile.
  m_nameTemplate = CharString();
  error = makeImgError(kImgErrorCannotOpen);
}

// Picks the tile from the context's uv and rewrites the caller's uv to a position inside it.
// Without a context or a tile scheme it uses tile (0, 0) and leaves uv alone.
BmpFloatBuf* DefMultiBuffer::selectBuffer(float uv[2], BmpEvalContext* context) {
  if (m_nameTemplate.isEmpty()) return nullptr;
  int u = 0, v = 0;
  if (context && m_tileScheme) {
    float c[2];
    context->getUV(c);
    // floor rather than truncation, so negative coordinates get tiles of their own: -0.25 lies in
    // tile -1 at 0.75.
    const float fu = std::floor(c[0]), fv = std::floor(c[1]);
    u = int(fu);
    v = int(fv);
    if (uv) {
      // uv may differ from the context's position that chose the tile, so it can fall outside; the
      // clamp then holds it at the tile's edge.
      uv[0] = std::clamp(uv[0] - fu, 0.0f, 1.0f);
      uv[1] = std::clamp(uv[1] - fv, 0.0f, 1.0f);
    }
  }
  return getTileBuffer(u, v, context);
}

BmpFloatBuf* DefMultiBuffer::getTileBuffer(int u, int v, BmpEvalContext* context) {
  int frame = 0;
  // Without a frame tag the frame stays 0, so all frames share one table entry instead of loading
  // the same file again. The test of m_tileScheme below does the same for u and v.
  if ((m_tagFlags & kBmpTagFrame) && context) {
    int f = 0;
    if (context->getFrame(f)) frame = f;
  }
  TileKey key;
  if (m_tileScheme) {
    key.u = u;
    key.v = v;
  }
  key.frame = frame;
  if (context) {
    // With a registry each attribute has its own integer in the key; without one, the context's
    // single integer stands for them all.
    if (m_registry) {
      const size_t n = std::min(m_attributes.size(), size_t(kMaxTileAttributes));
      for (size_t i = 0; i < n; ++i) key.attributes[i] = context->getAttributeInt(m_attributes[i].id);
    } else if (!m_attributes.empty()) {
      key.attributes[0] = context->getIntValue();
    }
  }
  // Must come after the other fields are set, because the hash is taken over the first 44 bytes of
  // the key.
  key.hash = lookup3_detail::hashlittleInline(&key, 44, 0);  // hashBytes, unrolled for the fixed length

  BmpHandle* handle = nullptr;
  m_tilesLock.lockRead();
  auto it = m_tiles.find(key);
  if (it != m_tiles.end()) handle = m_tiles.value(it.index());
  m_tilesLock.unlockRead();
  // No lock is held while the tile is made, so other threads can go on finding tiles during a
  // load. Two threads may then make the same tile; findOrInsert keeps the first, and its handle is
  // read back from the slot.
  if (!handle) {
    BmpHandle* made;
    {
      MemoryTagGuard tag(2);
      made = createTileHandle(key.u, key.v, context, frame);
    }
    m_tilesLock.lockWrite();
    auto slot = m_tiles.findOrInsert(key, made);
    handle = m_tiles.value(slot.index());
    m_tilesLock.unlockWrite();
    // Another thread made the same tile first; its handle is the table's.
    if (handle != made) m_manager->releaseBitmap(made);
  }
  return m_manager->getBufferFor(handle, nullptr, context);
}

BmpHandle* DefMultiBuffer::createTileHandle(int u, int v, BmpEvalContext* context, int frame) {
  // request.fileName points into this string, so it has to outlive the calls that use the request.
  const std::string name = expandBitmapFileName(m_nameTemplate.ptr(), m_attributes, m_tagFlags, u, v, context,
                                                m_manager, frame);
  BmpRequest request;
  request.version = 4;
  request.fileName = name.c_str();
  request.bufferKind = tileBufferKind;
  request.filterMode = m_filterMode;
  request.dataWindowFlag = m_dataWindowFlag;
  request.alphaFromLuminance = m_alphaFromLuminance;
  request.userData = m_userData;
  request.lookupMode = m_lookupMode;
  request.lookupParams = m_lookupParams;
  request.quiet = 1;
  request.transfer = m_transfer;
  request.gamma = m_gamma;
  BmpHandle* handle = m_manager->getBitmap(&request);
  // The handle is returned even if loading fails. The table then keeps it, and later lookups do
  // not try the file again.
  ErrorCode ignored;  // the tile's own log lines report it
  m_manager->loadBitmap(ignored, handle, m_residencyManager, m_threadManager, m_registry, m_log);
  // Set as soon as one tile turns out to be tiled, and not cleared here. Several threads can
  // create tiles at once, hence the atomic store.
  if (BmpFloatBuf* b = m_manager->getBuffer(handle))
    if (b->isTiled()) tileFlag8.store(1);
  return handle;
}

// Serves the queries without a context. It may load a file, so even getWidth can be slow the first
// time.
BmpFloatBuf* DefMultiBuffer::firstTile(int frame) {
  DefaultEvalContext context(m_tileScheme, frame);
  return selectBuffer(nullptr, &context);
}

void DefMultiBuffer::pointLookup(AColor& out, const float uv[2], int) {
  BmpFloatBuf* t = firstTile(0);
  // Cleared before the lookup, so a missing tile yields transparent black rather than whatever the
  // caller had in out.
  out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (t) t->pointLookup(out, uv, 0);
}

void DefMultiBuffer::unfilteredLookup(AColor& out, const float uv[2], int) {
  BmpFloatBuf* t = firstTile(0);
  out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (t) t->unfilteredLookup(out, uv, 0);
}

void DefMultiBuffer::filteredLookup(AColor& out, const float uv[2], const float size[2], int) {
  BmpFloatBuf* t = firstTile(0);
  out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (t) t->filteredLookup(out, uv, size, 0);
}

void DefMultiBuffer::derivativeLookup(AColor& out, const float uv[2], const float du[2], const float dv[2], int) {
  // The default context sits at uv (0, 0), so with a tile scheme uv is clamped to [0, 1] within
  // tile (0, 0).
  DefaultEvalContext context(m_tileScheme, 0);
  derivativeLookup(out, uv, du, dv, &context);
}

int DefMultiBuffer::getWidth(int frame) {
  BmpFloatBuf* t = firstTile(frame);
  return t ? t->getWidth() : 0;
}

int DefMultiBuffer::getHeight(int frame) {
  BmpFloatBuf* t = firstTile(frame);
  return t ? t->getHeight() : 0;
}

// A fixed range that needs no tile, also the fallback of the overload with a context.
void DefMultiBuffer::getValueRange(AColor& min, AColor& max) {
  min = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  max = AColor(1.0f, 1.0f, 1.0f, 1.0f);
}

int DefMultiBuffer::getFormatClass() {
  BmpFloatBuf* t = firstTile(1);
  return t ? t->getFormatClass() : 0;
}

void DefMultiBuffer::derivativeLookup(AColor& out, const float uv[2], const float du[2], const float dv[2],
                                      BmpEvalContext* context) {
  // A copy, because selectBuffer rewrites uv to tile coordinates and the caller's array is const.
  float local[2] = {uv[0], uv[1]};
  BmpFloatBuf* t = selectBuffer(local, context);
  out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  // A tile without width counts as missing. The context is told the result is not valid, since
  // black alone could be a real colour.
  if (!t || t->getWidth() == 0) {
    if (context) context->setResultValid(0);
    return;
  }
  auto* mip = dynamic_cast<MipMapBmpFloatBuf*>(t);
  if ((m_kind == 0 || m_kind == 2) && mip) {
    // The context's lookup integer is passed on only without a tile scheme; with one, the tile is
    // already chosen and 0 is used.
    mip->derivativeLookup(out, local, du, dv, m_tileScheme ? 0 : (context ? context->getLookupInt() : 0));
    return;
  }
  // The box over the extent of 0, du and dv.
  const float size[2] = {std::max({0.0f, du[0], dv[0]}) - std::min({0.0f, du[0], dv[0]}),
                         std::max({0.0f, du[1], dv[1]}) - std::min({0.0f, du[1], dv[1]})};
  // For du = (0.1, 0) and dv = (-0.05, 0.2) the box is 0.15 by 0.2. Including 0 in the extent
  // keeps both sizes from being negative.
  t->filteredLookup(out, local, size, 0);
}

void DefMultiBuffer::filteredLookup(AColor& out, const float uv[2], const float size[2], BmpEvalContext* context) {
  float local[2] = {uv[0], uv[1]};
  BmpFloatBuf* t = selectBuffer(local, context);
  out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (!t || t->getWidth() == 0) {
    if (context) context->setResultValid(0);
    return;
  }
  t->filteredLookup(out, local, size, 0);
}

void DefMultiBuffer::pointLookup(AColor& out, const float uv[2], BmpEvalContext* context) {
  float local[2] = {uv[0], uv[1]};
  BmpFloatBuf* t = selectBuffer(local, context);
  out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (!t) {
    if (context) context->setResultValid(0);
    return;
  }
  t->pointLookup(out, local, 0);
}

void DefMultiBuffer::unfilteredLookup(AColor& out, const float uv[2], BmpEvalContext* context) {
  float local[2] = {uv[0], uv[1]};
  BmpFloatBuf* t = selectBuffer(local, context);
  out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  if (!t) {
    if (context) context->setResultValid(0);
    return;
  }
  t->unfilteredLookup(out, local, 0);
}

void DefMultiBuffer::getValueRange(AColor& min, AColor& max, BmpEvalContext* context) {
  // With tiles or attributes the template stands for several files, and the range of one would not
  // hold for the others, so the fixed range is given.
  if (m_tileScheme || (m_tagFlags & kBmpTagUserAttributes)) {
    getValueRange(min, max);
    return;
  }
  BmpFloatBuf* t = selectBuffer(nullptr, context);
  if (t)
    t->getValueRange(min, max);
  else
    getValueRange(min, max);
}

// The mode is stored for tiles created later and then applied to those in the table, the latter
// only for kinds 0 and 2. A read lock is enough, as the table itself does not change.
void DefMultiBuffer::setFilterMode(int mode) {
  m_filterMode = mode;
  if (m_kind != 0 && m_kind != 2) return;
  m_tilesLock.lockRead();
  for (auto it = m_tiles.begin(); it != m_tiles.end(); ++it) m_manager->setFilterMode(m_tiles.value(it.index()), mode);
  m_tilesLock.unlockRead();
}

// Works like setFilterMode: createTileHandle passes the stored settings to new tiles, and the loop
// brings existing ones into line.
void DefMultiBuffer::setLookupSettings(int mode, const FilterParams& params) {
  m_lookupMode = mode;
  m_lookupParams = params;
  if (m_kind != 0 && m_kind != 2) return;
  m_tilesLock.lockRead();
  for (auto it = m_tiles.begin(); it != m_tiles.end(); ++it)
    m_manager->setLookupSettings(m_tiles.value(it.index()), mode, params);
  m_tilesLock.unlockRead();
}

}  // namespace ZUtils
