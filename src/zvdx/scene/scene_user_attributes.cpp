// Per-object values of a node's instance: its object id, the host's handle
// and name hash from its user attributes (text and binary), and the hashes
// of its geometry's name and of its host path.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/hash_string64.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/bin_user_attributes_reader.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/vector_text.h"

namespace zvdx {
namespace {

// Keeps the lower 32 bits of the 64-bit hash: 0x1122334455667788 gives 0x55667788. The result is
// negative when bit 31 is set, so the sign carries no meaning.
int32_t lowHash(std::string_view text) { return int32_t(uint32_t(ZUtils::hashString64(text.data(), text.size()))); }

// Values are cut to this many bytes before they are read as vectors.
constexpr size_t kMaxVectorText = 607;

std::string_view vectorPart(std::string_view value) { return value.substr(0, kMaxVectorText); }

// atoi needs a terminated string and a view has no terminator, hence the copy. Text that doesn't
// start with a number gives 0.
int32_t decimalOf(std::string_view value) { return std::atoi(std::string(value).c_str()); }

// Stores one name and value pair in the record and sets the flag bit that marks the field as
// filled. Mode 0 and mode 1 know separate names, so FCOL is ignored in mode 0. Unknown names are
// skipped silently, and a repeated name overwrites the earlier value.
void applyAttribute(InstanceParams& record, std::string_view name, std::string_view value, int mode) {
  if (mode == 0) {
    if (name == "ZORV_EXPORT_NODE_HANDLE") {
      record.handle = decimalOf(value);
      record.flags |= 0x2;
    } else if (name == "ZORV_EXPORT_NODE_NAME") {
      // An empty value gives -1 and still sets the flag, so readUserAttributes won't replace it
      // with the geometry's name.
      record.nameHash = value.empty() ? -1 : lowHash(value);
      record.flags |= 0x4;
    } else if (name == "__zorv_uvwscale") {
      // Three numbers are parsed but the record takes the first two; the third is dropped.
      const std::array<float, 3> v = parseVectorText(vectorPart(value));
      record.uvwScale[0] = v[0];
      record.uvwScale[1] = v[1];
      record.flags |= 0x80;
    } else if (name == "__zorv_uvwscale_0") {
      const std::array<float, 3> v = parseVectorText(vectorPart(value));
      record.uvwScale0[0] = v[0];
      record.uvwScale0[1] = v[1];
      record.flags |= 0x100;
    } else if (name == "__thumbnail_target") {
      record.thumbnailTarget = decimalOf(value);
      record.flags |= 0x200;
    }
  } else if (mode == 1) {
    if (name == "FCOL") {
      const std::array<float, 3> v = parseVectorText(vectorPart(value));
      for (int i = 0; i < 3; ++i) record.colour[i] = v[i];
      record.flags |= 0x20;
    } else if (name == "RCUV") {
      const std::array<float, 2> v = parsePairText(vectorPart(value));
      record.rcuv[0] = v[0];
      record.rcuv[1] = v[1];
      record.flags |= 0x40;
    }
  }
}

// A line end of "\r\n" counts as two separators. The empty piece between them has no '=' and is
// ignored.
bool isSeparator(char c) { return c == ';' || c == '\r' || c == '\n'; }

}  // namespace

void Scene::parseUserAttributesText(InstanceParams& record, const char* text, int mode) {
  if (!text) return;
  const std::string_view all(text);
  size_t start = 0;
  // "a=1;b=2" has 7 characters: the pieces end at 3 and 7, start moves to 4 and then 8, and the
  // loop stops. Text ending in a separator gives one last empty piece, which is harmless as substr
  // accepts a start equal to the size.
  while (start <= all.size()) {
    size_t end = start;
    while (end < all.size() && !isSeparator(all[end])) ++end;
    const std::string_view pair = all.substr(start, end - start);
    // The first '=' splits the piece, so "x=a=b" has the value "a=b". A piece without '=' is
    // skipped.
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos) {
      // Blanks are removed throughout the name but only from the front of the value. Trailing
      // blanks stay and change a hashed value: "Box " and "Box" hash differently.
      std::string name;
      for (char c : pair.substr(0, equals))
        if (c != ' ' && c != '\t') name += c;
      std::string_view value = pair.substr(equals + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      applyAttribute(record, name, value, mode);
    }
    start = end + 1;
  }
}

// Fills the record from the node in order of rank: text attributes, then binary ones, which
// overwrite the name hash from the text, then the geometry's name if neither gave one.
void Scene::readUserAttributes(InstanceParams& record, Plugin* node, Plugin* geometry) {
  ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(node);
  // An object id that the caller has already set, marked by flag 0x1, is left as it is.
  if (!(record.flags & 0x1)) {
    record.objectId = getParamInt(z, getParamIndex(z, "objectID"));
    record.flags |= 0x1;
  }
  parseUserAttributesText(record, getParamString(z, getParamIndex(z, "user_attributes")), 0);

  ZUtils::ZorvPluginParameter* binary = z ? z->getParameter("user_attributes_bin") : nullptr;
  if (binary && stringManager) {
    ZUtils::PtrArray<int> words;
    binary->getIntList(words, 0.0);
    // When the parameter yields no list, its values are read one by one. A count of -1 stands for
    // a single value and is taken as 1, as for scene_name below.
    if (words.count() == 0) {
      int count = binary->getCount(0.0);
      if (count == -1) count = 1;
      if (count > 0) {
        words = ZUtils::PtrArray<int>(count);
        for (int i = 0; i < words.count(); ++i) words[i] = binary->getInt(i, 0.0);
      }
    }
    if (words.count() > 0) {
      ZUtils::BinUserAttributesReader reader;
      ZUtils::ErrorCode error;  // what decoded before an error stays; the error itself is dropped
      reader.read(error, *stringManager, words);
      if (exportNodeNameAttr.id != 0) {
        if (const ZUtils::BinUserAttributesReader::Value* v = reader.find(exportNodeNameAttr.id)) {
          using Value = ZUtils::BinUserAttributesReader::Value;
          // A number is converted to an integer and used as the hash itself, a string brings its
          // own hash, and other kinds give -1. The flag is set in each case, so the geometry's
          // name is not used.
          record.nameHash = v->kind == Value::kScalar || v->kind == Value::kFloats ? int32_t(v->v[0])
                            : v->kind == Value::kString || v->kind == Value::kInternedString ? v->hash
                                                                                               : -1;
          record.flags |= 0x4;
        }
      }
    }
  }

  if (!(record.flags & 0x4)) {
    ZUtils::ZorvPlugin* g = ZUtils::ZorvPlugin::fromObject(geometry);
    const char* name = g ? g->getName() : nullptr;
    // A missing or empty geometry name gives 0, unlike the -1 of an attribute that is present but
    // empty.
    record.nameHash = name && name[0] ? lowHash(name) : 0;
    record.flags |= 0x4;
  }

  // 0 means that the node has no scene_name; a parameter whose joined text is empty gives -1.
  record.sceneNameHash = 0;
  if (ZUtils::ZorvPluginParameter* names = z ? z->getParameter("scene_name") : nullptr) {
    std::string joined;
    joined.reserve(1024);
    const int count = names->getCount(0.0);
    for (int i = 0; i < (count == -1 ? 1 : count); ++i) {
      // The parts "Scene", "Group" and "Box" are hashed as "Scene,Group,Box". A null part adds no
      // text but keeps its comma, so the positions still count.
      if (i > 0) joined += ',';
      if (const char* s = names->getString(i, 0.0)) joined += s;
    }
    record.sceneNameHash = joined.empty() ? -1 : lowHash(joined);
  }
  record.flags |= 0x8;
}

}  // namespace zvdx
