// The reading half of ExrFile: EXR channels regrouped into render channels, with aliases, indices and
// flags from "zorvChannelInfo" or, without it, from a table of element names.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTestFile.h>
#include <OpenEXR/ImfVersion.h>
#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "utils/image/image_decode_limit.h"
#include "utils/imagefile/exr_attributes.h"
#include "utils/imagefile/exr_file.h"
#include "utils/imagefile/exr_streams.h"
#include "utils/core/mbv_table.h"
#include "utils/core/thread_manager.h"

using ZUtils::ErrorCode;

namespace {

// One render channel put together from up to four EXR channels. An alias of -1 and a kind of 7
// mean "not stated", and groupAlias and groupKind then work the value out from the name and the
// filled component slots. Components hold channel names as the part itself spells them, since they
// later name the frame buffer slices.
struct ExrChannelGroup {
  std::string name;
  int alias = -1;
  int index = 0;
  uint32_t flags = 0;
  int kind = 7;
  std::string components[4];
  int naming = 0;  // 0 colour components, 1 vector components, 2 integer channel
  int partIndex = 0;
  bool isHalf = false;
};

// Compares without regard to case. The casts to unsigned char are needed because std::tolower is
// undefined for negative char values, which bytes above 127 may be.
bool sameText(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Looks up the text after the last dot, so a group "depth.Z" is matched as "Z" and gives 117. The
// match ignores case, which is how the group name "RGB color" finds the "RGB Color" row. A name
// outside the table gives 1000.
int elementAlias(const std::string& groupName) {
  static const std::pair<const char*, int> kNames[] = {
      {"RGB", 126},
      {"RGB Color", 126},
      {"Alpha", 125},
      {"ZorvAlpha", 125},
      {"atmosphere", 100},
      {"ZorvAtmosphere", 100},
      {"background", 124},
      {"ZorvBackground", 124},
      {"diffuseFilter", 101},
      {"ZorvDiffuseFilter", 101},
      {"globalIllumination", 108},
      {"ZorvGlobalIllumination", 108},
      {"lighting", 107},
      {"ZorvLighting", 107},
      {"noiseLevel", 142},
      {"ZorvNoiseLevel", 142},
      {"defocusAmount", 146},
      {"reflection", 102},
      {"ZorvReflection", 102},
      {"reflectionFilter", 118},
      {"ZorvReflectionFilter", 118},
      {"refraction", 103},
      {"ZorvRefraction", 103},
      {"refractionFilter", 120},
      {"ZorvRefractionFilter", 120},
      {"specular", 106},
      {"ZorvSpecular", 106},
      {"worldNormals", 145},
      {"worldPositions", 143},
      {"WPP", 143},
      {"ZorvDenoiser", 144},
      {"Z", 117},
  };
  const size_t dot = groupName.rfind('.');
  const std::string base = dot == std::string::npos ? groupName : groupName.substr(dot + 1);
  for (const auto& [name, alias] : kNames)
    if (sameText(base, name)) return alias;
  return 1000;
}

// An alias from "zorvChannelInfo" wins over the name table; -1 marks a group that got none.
int groupAlias(const ExrChannelGroup& g) { return g.alias != -1 ? g.alias : elementAlias(g.name); }

// Derives the kind from how many component slots are filled. R, G and B give three with naming 0,
// hence kind 2; X, Y and Z give three with naming 1, hence 5; R, G, B and A give 6. A lone channel
// is 4 when integer, else 1. Groups built from file channels keep kind 7 even when an info entry
// matches, so they are judged here by what the file really holds.
int groupKind(const ExrChannelGroup& g) {
  if (g.kind != 7) return g.kind;
  int n = 0;
  for (const std::string& c : g.components)
    if (!c.empty()) ++n;
  if (n == 2) return 3;
  if (n == 3) return g.naming == 1 ? 5 : g.naming == 0 ? 2 : g.naming == 2 ? 4 : 1;
  if (n == 4) return 6;
  return g.naming == 2 ? 4 : 1;
}

// Sets the pixel stride in ParseFile: four bytes per component. Kinds not named here, the integer
// kind 4 among them, have one component.
int componentCount(int kind) { return kind == 2 || kind == 5 ? 3 : kind == 3 ? 2 : kind == 6 ? 4 : 1; }

// Names match without regard to case, and the first spelling met becomes the group's name:
// "Diffuse.R" and "diffuse.G" share the group "Diffuse". The returned reference is good only until
// the next call, because adding a group may move the vector's storage.
ExrChannelGroup& findOrAddGroup(std::vector<ExrChannelGroup>& groups, const std::string& name) {
  for (ExrChannelGroup& g : groups)
    if (g.name.size() == name.size() && sameText(g.name, name.c_str())) return g;
  groups.emplace_back();
  groups.back().name = name;
  return groups.back();
}

struct ExrGroupList {
  std::vector<ExrChannelGroup> groups;
  int upscaling = 0;
};

// Runs in two passes: first the channels of each part are sorted into groups by name, then the
// groups get alias, index and flags and are put in order. With a null multi, mainHeader is the one
// part and its names carry no prefix. The channel info and the upscaling flag are read from
// mainHeader in either case.
ExrGroupList readChannelGroups(const Imf::Header& mainHeader, Imf::MultiPartInputFile* multi) {
  ExrGroupList list;
  std::vector<ExrChannelGroup>& groups = list.groups;
  const int parts = multi ? multi->parts() : 1;
  for (int p = 0; p < parts; ++p) {
    const Imf::Header& h = multi ? multi->header(p) : mainHeader;
    // Later parts put their name before the channel name so that equal names in different parts
    // stay apart. Channel "R" of part "diffuse" becomes full "diffuse.R", which leads to group
    // "diffuse", while local is "R", the name needed to read from that part.
    const std::string prefix = multi && p > 0 && h.hasName() ? h.name() + "." : "";
    for (auto it = h.channels().begin(); it != h.channels().end(); ++it) {
      const std::string full = prefix + it.name();
      std::string local = full;
      if (p > 0) {
        const size_t dot = full.find('.');
        if (dot != std::string::npos) local = full.substr(dot + 1);
      }
      const Imf::PixelType type = it.channel().type;
      // An integer channel is not split into components: its full name is the group, so "id.R"
      // would not join a colour group "id". Naming 2 later makes groupKind return 4, which selects
      // UINT slices.
      if (type == Imf::UINT) {
        ExrChannelGroup& g = findOrAddGroup(groups, full);
        g.components[0] = local;
        g.naming = 2;
        g.partIndex = p;
        continue;
      }
      // A bare "A" must be caught before the suffix test below, which would otherwise file it as
      // the fourth component of "RGB color" and turn that group into kind 6.
      if (sameText(full, "A")) {
        ExrChannelGroup& g = findOrAddGroup(groups, "Alpha");
        g.components[0] = local;
        g.partIndex = p;
        g.isHalf = type == Imf::HALF;
        continue;
      }
      // The last dot splits group from component, so "light.key.R" is component 0 of "light.key".
      // Names without a dot, such as plain "R", go to "RGB color". A plain "Z" and the exact name
      // "depth.Z" are kept out of the vector components and become groups of their own, which
      // elementAlias maps to 117.
      const size_t dot = full.rfind('.');
      const std::string suffix = dot == std::string::npos ? full : full.substr(dot + 1);
      int component = -1, naming = 0;
      if (sameText(suffix, "R") || sameText(suffix, "red")) component = 0;
      else if (sameText(suffix, "G") || sameText(suffix, "green")) component = 1;
      else if (sameText(suffix, "B") || sameText(suffix, "blue")) component = 2;
      else if (sameText(suffix, "A") || sameText(suffix, "alpha")) component = 3;
      else if (sameText(suffix, "X")) component = 0, naming = 1;
      else if (sameText(suffix, "Y")) component = 1, naming = 1;
      else if (sameText(suffix, "Z") && dot != std::string::npos && full != "depth.Z") component = 2, naming = 1;
      if (component >= 0) {
        const std::string groupName = dot != std::string::npos && dot > 0 ? full.substr(0, dot) : "RGB color";
        ExrChannelGroup& g = findOrAddGroup(groups, groupName);
        g.components[component] = local;
        g.naming = naming;
        g.partIndex = p;
        g.isHalf = type == Imf::HALF;
      } else {
        // No component suffix: the whole name becomes a one-component group.
        ExrChannelGroup& g = findOrAddGroup(groups, full);
        g.components[0] = local;
        g.naming = 0;
        g.partIndex = p;
        g.isHalf = type == Imf::HALF;
      }
    }
  }
  const auto* info = mainHeader.findTypedAttribute<Imf::StringAttribute>("zorvChannelInfo");
  if (info) {
    ExrChannelInfoSet set;
    set.parse(info->value().c_str());
    for (ExrChannelGroup& g : groups) {
      const ExrChannelInfoSet::Entry* e = set.find(g.name);
      // Groups of later parts carry the part name in front, while the info text may use the name
      // without it, so the lookup is repeated with the text after the first dot.
      if (!e && g.partIndex > 0) {
        const size_t dot = g.name.find('.');
        if (dot != std::string::npos) e = set.find(g.name.substr(dot + 1));
      }
      if (e) {
        g.alias = e->alias;
        g.index = e->index;
        g.flags = uint32_t(e->flags);
      }
    }
    // Entries with a bit of 0x202 set add groups that have no component names. ParseFile announces
    // them as channels but sends no pixels for them. These are the groups that take their kind
    // from the stored type.
    for (const ExrChannelInfoSet::Entry& e : set.entries()) {
      if (!(e.flags & 0x202)) continue;
      ExrChannelGroup g;
      g.name = e.key;
      g.alias = e.alias;
      g.index = e.index;
      g.flags = uint32_t(e.flags);
      g.kind = e.type;
      groups.push_back(std::move(g));
    }
    // The sort is stable so that groups with equal indices keep their order. A group without an
    // info entry still has index 0 and therefore lands near the front.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ExrChannelGroup& a, const ExrChannelGroup& b) { return a.index < b.index; });
  } else {
    // Without channel info the order comes from OpenEXR's name-sorted channel lists, where the
    // main colour need not be first. The first group with alias 126 trades places with group 0;
    // the others stay where they are.
    for (size_t i = 0; i < groups.size(); ++i)
      if (groupAlias(groups[i]) == 126) {
        if (i) std::swap(groups[0], groups[i]);
        break;
      }
  }
  const auto* up = mainHeader.findTypedAttribute<Imf::IntAttribute>("zorvChannelsHasUpscaling");
  list.upscaling = up ? up->value() : 0;
  return list;
}

// Missing attributes leave the field at its default, so a file with only some of them still gives
// a camera. The matrix is stored row by row: element [1][2] goes to transform[6].
bool readCameraInfo(const Imf::Header& h, RawCameraInfo& camera) {
  camera = RawCameraInfo();
  if (const auto* m = h.findTypedAttribute<Imf::M44fAttribute>("cameraTransform"))
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) camera.transform[r * 4 + c] = m->value()[r][c];
  if (const auto* p = h.findTypedAttribute<Imf::IntAttribute>("cameraProjection")) camera.projection = p->value();
  const std::pair<const char*, float*> floats[] = {
      {"cameraAperture", &camera.aperture},         {"cameraFov", &camera.fieldOfView},
      {"cameraTargetDistance", &camera.targetDistance}, {"cameraNearRange", &camera.nearRange},
      {"cameraFarRange", &camera.farRange},         {"cameraNearClip", &camera.nearClip},
      {"cameraFarClip", &camera.farClip},           {"cameraFocalLength", &camera.focalLength},
      {"cameraFNumber", &camera.fNumber}};
  for (const auto& [name, value] : floats)
    if (const auto* f = h.findTypedAttribute<Imf::FloatAttribute>(name)) *value = f->value();
  // The result is true when at least one byte of the structure is non-zero, so an all-zero camera
  // counts as no camera and is not passed on.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&camera);
  return std::any_of(bytes, bytes + sizeof camera, [](uint8_t b) { return b != 0; });
}

}  // namespace

// Text that is null, malformed or not a JSON object leaves the set as it was. Member names come
// back sorted, so entries are added in key order and not in the order of the text.
void ExrChannelInfoSet::parse(const char* text) {
  if (!text) return;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  const size_t n = std::strlen(text);
  if (!reader->parse(text, text + n, &root, &errors) || !root.isObject()) return;
  for (const std::string& key : root.getMemberNames()) {
    const Json::Value& v = root[key];
    if (!v.isObject()) continue;
    // Indexing through the const reference yields a null value for a missing member instead of
    // inserting one, and null fails isInt. A number beyond the int range fails it too, so an entry
    // with flags 2147483648 is skipped.
    const Json::Value &alias = v["alias"], &index = v["index"], &flags = v["flags"], &type = v["type"];
    if (!alias.isInt() || !index.isInt() || !flags.isInt()) continue;
    add(key, alias.asInt(), index.asInt(), flags.asInt(), type.isInt() ? type.asInt() : 7);
  }
}

// Chooses the data object from the file's own header before opening, since the kind given at
// construction may not suit the file. A file that cannot be read or has no EXR magic counts as
// kind 0 at this point and raises no error until the calls below.
ErrorCode ExrFile::Open(const char* path, PStream*) {
  if (!path || !*path) return ErrorCode("ExrFile::Open", 1, "Empty filepath");
  int version = 0;
  bool magic = false;
  if (FILE* f = std::fopen(path, "rb")) {
    char head[8];
    // The first four bytes are the magic number, the next four the version with the flag bits
    // tested below.
    if (std::fread(head, 1, 8, f) == 8 && Imf::isImfMagic(head)) {
      magic = true;
      std::memcpy(&version, head + 4, 4);
    }
    std::fclose(f);
  }
  const bool tiled = magic && (version & Imf::TILED_FLAG);
  const bool multi = magic && (version & Imf::MULTI_PART_FILE_FLAG);
  m_deep = magic && (version & Imf::NON_IMAGE_FLAG);
  const int kind = tiled ? 1 : multi ? 2 : 0;
  // The data object is replaced only when the kind differs; this has to come before Create and
  // open, which work on it.
  if (kind != m_kind || !m_data) makeData(kind);
  if (ErrorCode e = Create(path, nullptr)) return e;
  return m_data->open();
}

// Needs a successful Open. The callback hears of layout, sizes and channels first, then metadata,
// and pixels last, so by the time image data arrives its channel index has been announced. Results
// of the callback's methods are ignored. An error part way through does not undo calls already
// made.
ErrorCode ExrFile::ParseFile(RIFileCallback* cb) {
  static constexpr const char* kWhere = "ExrFile::ParseFile";
  if (!m_data || !m_data->inputFile) return ErrorCode(kWhere, -1, "File not opened");
  if (!cb) return ErrorCode(kWhere, -1, "No callback");
  try {
    EXRInputFile& in = *m_data->inputFile;
    const Imf::Header& h = in.header();
    (void)cb->setEXRFileKind(m_kind);
    if (m_kind == 1) {
      // Opened just to learn the tile size; the pixels of a tiled file are still read by scanline
      // through the input file further down.
      Imf::TiledInputFile tiled(m_data->fileName.c_str(), Imf::globalThreadCount());
      (void)cb->setEXRTileSize(int32_t(tiled.tileXSize()), int32_t(tiled.tileYSize()));
    }
    (void)cb->setEXRDeep(m_deep);
    const Imath::Box2i& d = h.displayWindow();
    const Imath::Box2i& w = h.dataWindow();
    // EXR windows include both ends, so 0 to 1919 is 1920 pixels. The sum is done in 64 bits
    // because windows with far apart ends would overflow int, and the result is capped at INT_MAX.
    auto extent = [](int lo, int hi) { return hi < lo ? 1 : int(std::min<int64_t>(int64_t(hi) - lo + 1, INT_MAX)); };
    // If either axis is empty the window counts as empty, and both its width and height become 1.
    const int dispW = d.max.x < d.min.x || d.max.y < d.min.y ? 1 : extent(d.min.x, d.max.x);
    const int dispH = d.max.x < d.min.x || d.max.y < d.min.y ? 1 : extent(d.min.y, d.max.y);
    const int dataW = w.max.x < w.min.x || w.max.y < w.min.y ? 1 : extent(w.min.x, w.max.x);
    const int dataH = w.max.x < w.min.x || w.max.y < w.min.y ? 1 : extent(w.min.y, w.max.y);
    (void)cb->setResolution(dispW, dispH, h.pixelAspectRatio());
    // The region is the data window relative to the display window's corner: display x 0 to 1919
    // with data x 100 to 299 gives x 100 and width 200. Equal windows set wholeImage to -1.
    CropRegion region;
    region.wholeImage = w == d ? -1 : 0;
    region.x = w.min.x - d.min.x;
    region.y = w.min.y - d.min.y;
    region.width = dataW;
    region.height = dataH;
    (void)cb->setRenderRegion(region);
    // Serves both the part headers and the pixel reads, and must outlive the InputPart objects
    // made from it below.
    std::unique_ptr<Imf::MultiPartInputFile> multi;
    if (m_kind == 2) multi = std::make_unique<Imf::MultiPartInputFile>(m_data->fileName.c_str(),
                                                                        Imf::globalThreadCount(), true);
    ExrGroupList list = readChannelGroups(h, multi.get());
    m_data->hasUpscaling = list.upscaling;
    std::vector<ExrChannelGroup>& groups = list.groups;
    // The first group that settles the question decides: half gives 16, float without flag 0x40
    // gives 32. Integer groups and float groups with 0x40 are passed over, and 16 stands if
    // nothing else is found.
    int bits = 16;
    for (const ExrChannelGroup& g : groups) {
      if (g.naming == 2) continue;
      if (g.isHalf) {
        bits = 16;
        break;
      }
      if (!(g.flags & 0x40)) {
        bits = 32;
        break;
      }
    }
    (void)cb->setEXRCompression(int32_t(h.compression()) + 1, bits);
    (void)cb->setNumChannels(int32_t(groups.size()));
    for (size_t i = 0; i < groups.size(); ++i) {
      ExrChannelGroup& g = groups[i];
      // Stored indices may have gaps or repeats, so they are replaced by the position in the
      // sorted list. The setChannel and setImageData calls then agree on the number.
      g.index = int(i);
      // Alias 125 is announced as kind 2, three components, although the file holds one value per
      // pixel; the expansion after reading must match this.
      const int alias = groupAlias(g);
      (void)cb->setChannel(int32_t(i), alias == 125 ? 2 : groupKind(g), alias, g.name.c_str(), g.flags);
    }
    RawCameraInfo camera;
    if (readCameraInfo(h, camera)) (void)cb->setCameraInfo(camera);
    ZUtils::ZorvInfoTable zorvInfo;
    ZUtils::initZorvInfo(zorvInfo);
    ZUtils::RIAttributeList attributes;
    for (auto it = h.begin(); it != h.end(); ++it) {
      const char* name = it.name();
      if (!ZUtils::isExtraAttributeName(name)) continue;
      // The prefix is nine characters long, and name[9] rejects an empty key. Names with this
      // prefix never reach the general attribute list, even when their value is not a string.
      if (std::strncmp(name, "zorvInfo/", 9) == 0 && name[9]) {
        if (const auto* s = dynamic_cast<const Imf::StringAttribute*>(&it.attribute()))
          zorvInfo.findOrInsert(name + 9, ZUtils::CharString(s->value().c_str()));
        continue;
      }
      if (std::unique_ptr<ZUtils::RIAttribute> a = ZUtils::createRIAttribute(name, it.attribute()))
        attributes.append(std::move(a));
    }
    if (zorvInfo.size() > 0) (void)cb->setZorvInfo(zorvInfo);
    if (attributes.attributes.count > 0) (void)cb->setRIExtraAttributes(attributes);

    // Computed in 64 bits so that the size can be tested before it is narrowed to the int32
    // element count.
    const int64_t n64 = int64_t(dataW) * dataH;
    for (const ExrChannelGroup& g : groups) {
      // Channels with these flags were announced above but have no pixels to deliver.
      if (g.flags & 0x202) continue;
      const int kind = g.alias == 125 || groupAlias(g) == 125 ? groupKind(g) : groupKind(g);
      const int c = componentCount(kind);
      if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize(kWhere, dataW, dataH, c, 32)) return tooLarge;
      if (n64 * c * 4 > int64_t(INT32_MAX) * 4 || n64 > INT32_MAX)
        return ErrorCode(kWhere, -1, "OpenEXR error: %s", "data window too large");
      const int32_t n = int32_t(n64);
      // Local to this iteration: the callback gets a pointer to it, or to the alpha copy, that is
      // dead once the next group starts.
      ZUtils::MBVTable storage;
      storage.configure(n, c * 4, ZUtils::MBVTable::kMaxBlockBytes, dataW);
      // Reading goes in batches that fit one storage block, because OpenEXR fills a whole batch
      // through a single base pointer and needs its rows contiguous.
      const int rowsPerBlock = std::max(1, storage.elementsPerBlock / std::max(dataW, 1));
      std::unique_ptr<Imf::InputPart> part;
      if (multi) part = std::make_unique<Imf::InputPart>(*multi, g.partIndex);
      for (int done = 0; done < dataH;) {
        const int batch = std::min(dataH - done, rowsPerBlock);
        const size_t xs = size_t(c) * 4, ys = xs * size_t(dataW);
        char* block = static_cast<char*>(storage.element(int32_t(int64_t(done) * dataW)));
        // OpenEXR places pixel (x, y) at base + x * xs + y * ys using absolute window coordinates,
        // so the batch's first pixel is subtracted beforehand. With window corner (100, 50), width
        // 200 and three components, xs is 12 and ys 2400; the first base is block - 1200 - 120000,
        // and pixel (100, 50) lands on block. The arithmetic is on uintptr_t, where wrapping is
        // defined, as base may lie far outside the block.
        const uintptr_t base = reinterpret_cast<uintptr_t>(block) - uintptr_t(intptr_t(w.min.x)) * xs -
                               uintptr_t(intptr_t(w.min.y) + done) * ys;
        Imf::FrameBuffer fb;
        for (int k = 0; k < 4; ++k) {
          if (g.components[k].empty() || k >= c) continue;
          // Component k sits k * 4 bytes into the pixel. Asking for FLOAT makes OpenEXR widen half
          // channels while reading, so the stride is the same for both.
          fb.insert(g.components[k], Imf::Slice(kind == 4 ? Imf::UINT : Imf::FLOAT,
                                                reinterpret_cast<char*>(base + uintptr_t(k) * 4), xs, ys));
        }
        if (part) {
          // Must be set again for each batch, since the base moves with done. The row range of
          // readPixels includes its last row, hence the - 1.
          part->setFrameBuffer(fb);
          part->readPixels(w.min.y + done, w.min.y + done + batch - 1);
        } else {
          in.setFrameBuffer(fb);
          in.readPixels(w.min.y + done, w.min.y + done + batch - 1);
        }
        done += batch;
      }
      if (groupAlias(g) == 125) {
        // Repeats the single alpha value in three floats, 12 bytes per pixel, to fit the kind 2
        // announced for alias 125.
        ZUtils::MBVTable alpha;
        alpha.configure(n, 12, ZUtils::MBVTable::kMaxBlockBytes, dataW);
        for (int32_t k = 0; k < n; ++k) {
          float v;
          std::memcpy(&v, storage.element(k), 4);
          float* out = static_cast<float*>(alpha.element(k));
          out[0] = out[1] = out[2] = v;
        }
        (void)cb->setImageData(&alpha, n, g.index, region.x, region.y, dataW, dataH, 0, 0);
      } else {
        (void)cb->setImageData(&storage, n, g.index, region.x, region.y, dataW, dataH, 0, 0);
      }
    }
  } catch (const std::exception& e) {
    // Exceptions from opening, headers or pixel reads end here as an error code; channels
    // delivered before the throw stay with the callback.
    return ErrorCode(kWhere, -1, "OpenEXR error: %s", e.what() ? e.what() : "NULL");
  }
  return ErrorCode();
}
