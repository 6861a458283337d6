// libFuzzer target: JSON files as the project reader takes them. Whatever
// the bytes, the file reader never crashes and takes only UTF-8 text
// without NUL bytes; a document it reads saves again unless a number is not
// finite, reads back the same bit for bit and saves the same text again. The frame's
// reader fails exactly for unreadable files and a "version" that is not an
// integer, and gives the root file the member names; what it read, saved by
// the writer, reads back the same. Every member helper, on every root
// member, either leaves its output alone or reads a value that its writer
// writes and it reads back bit for bit.
#include <QByteArray>
#include <QColor>
#include <QTextCodec>

#include <rapidjson/document.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/json_members.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_scratch.h"
#include "support/json_documents.h"
#include "utils/core/char_string.h"
#include "utils/core/transform.h"
#include "zvdx/options/json_file.h"

namespace {

using fuzzsupport::expect;
using zvdx::JsonValue;

const std::string& scratchFolder() {
  static const std::string folder = fuzzsupport::scratchFolder("fuzz_project_file_");
  return folder;
}

bool sameBits(const float* a, const float* b, int n) {
  return std::memcmp(a, b, sizeof(float) * size_t(n)) == 0;
}

// Qt's decoder as the second opinion: no invalid sequence, overlong form,
// surrogate or code point above U+10FFFF.
bool validUtf8(const uint8_t* data, size_t size) {
  QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
  QTextCodec::codecForName("UTF-8")->toUnicode(reinterpret_cast<const char*>(data), int(size), &state);
  return state.invalidChars == 0 && state.remainingChars == 0;
}

std::string fileBytes(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
  }
  return bytes;
}

bool sameText(const ZUtils::CharString& a, const ZUtils::CharString& b) {
  return std::strcmp(a.ptr() ? a.ptr() : "", b.ptr() ? b.ptr() : "") == 0;
}

// One member through every reader, and what each read through its writer.
void checkHelpers(const JsonValue& root, const char* name) {
  rapidjson::Document out;
  out.SetObject();
  zvdx::JsonAllocator& a = out.GetAllocator();

  int i = -123;
  if (readJsonInt(root, name, i)) {
    addJsonInt(out, "i", i);
    int back = 0;
    expect(readJsonInt(out, "i", back) && back == i, "an int reads back");
  } else {
    expect(i == -123, "a refused int leaves its output");
  }

  float f = -1.5f;
  if (readJsonFloat(root, name, f)) {
    expect(std::isfinite(f), "a read float is finite");
    addJsonFloat(out, "f", f);
    float back = 0.0f;
    expect(readJsonFloat(out, "f", back) && sameBits(&back, &f, 1), "a float reads back");
  } else {
    expect(f == -1.5f, "a refused float leaves its output");
  }

  bool b = true;
  if (readJsonBool(root, name, b)) {
    addJsonBool(out, "b", b);
    bool back = !b;
    expect(readJsonBool(out, "b", back) && back == b, "a bool reads back");
  } else {
    expect(b, "a refused bool leaves its output");
  }

  ZUtils::CharString s("keep");
  if (readJsonString(root, name, s)) {
    addJsonString(out, "s", s);
    ZUtils::CharString back;
    expect(s.isEmpty() ? !out.HasMember("s") : readJsonString(out, "s", back) && sameText(back, s),
           "a string reads back");
  } else {
    expect(sameText(s, "keep"), "a refused string leaves its output");
  }

  QColor c(1, 2, 3);
  if (readJsonColor(root, name, c)) {
    addJsonColor(out, "c", c);
    QColor back;
    expect(readJsonColor(out, "c", back) && back == c, "a colour reads back");
  } else {
    expect(c == QColor(1, 2, 3), "a refused colour leaves its output");
  }

  float m[12];
  for (float& e : m) e = -2.5f;
  if (readJsonTransform(root, name, m)) {
    ZUtils::Transform t;
    for (int k = 0; k < 9; ++k) t.m.c[k / 3][k % 3] = m[k];
    t.offset = ZUtils::Vector(m[9], m[10], m[11]);
    addJsonTransform(out, "t", t);
    float back[12] = {};
    expect(readJsonTransform(out, "t", back) && sameBits(back, m, 12), "a transform reads back");
  } else {
    bool kept = true;
    for (float e : m) kept = kept && e == -2.5f;
    expect(kept, "a refused transform is not half read");
  }

  ZUtils::Vector v(-3.0f, -3.0f, -3.0f);
  if (readJsonVector(root, name, v)) {
    JsonValue array(rapidjson::kArrayType);
    pushJsonVector(array, v, a);
    out.AddMember("v", array, a);
    ZUtils::Vector back;
    expect(readJsonVector(out, "v", back) && sameBits(&back.x, &v.x, 3), "a vector reads back");
  } else {
    expect(v == ZUtils::Vector(-3.0f, -3.0f, -3.0f), "a refused vector leaves its output");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratchFolder() + "/in.solvane";
  const std::string saved = scratchFolder() + "/out.solvane";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }

  rapidjson::Document doc;
  ZUtils::ErrorCode error;
  zvdx::loadRapidJSONDocFromFile(error, doc, path.c_str());
  const bool read = error.isEmpty();
  expect(read || error.code() == -2, "a file that exists fails only to parse");
  if (read) {
    expect(std::memchr(data, 0, size) == nullptr, "a read file holds no NUL byte");
    expect(validUtf8(data, size), "a read file is UTF-8 text");
  }
  if (read) {
    zvdx::saveRapidJSONDocToFile(error, saved.c_str(), doc);
    expect(error.isEmpty() == testsupport::allJsonNumbersFinite(doc),
           "a read document saves unless a number is not finite");
    if (error.isEmpty()) {
      rapidjson::Document again;
      zvdx::loadRapidJSONDocFromFile(error, again, saved.c_str());
      expect(error.isEmpty(), "a saved document reads");
      expect(testsupport::sameJsonValue(again, doc), "a saved document reads back the same");
      const std::string twice = scratchFolder() + "/twice.solvane";
      zvdx::saveRapidJSONDocToFile(error, twice.c_str(), again);
      expect(error.isEmpty() && fileBytes(twice) == fileBytes(saved), "what was read back saves the same text");
    }
  }

  // The frame's reader over the same file.
  ConfigLoadImpl reader(nullptr);
  reader.loadFile(error, path.c_str());
  const JsonValue* version = nullptr;
  if (read && doc.IsObject() && doc.HasMember("version")) version = &doc["version"];
  const bool integerVersion = version && (version->IsInt64() || version->IsUint64());
  expect(error.isEmpty() == (read && (!version || integerVersion)),
         "the reader fails for unreadable files and versions that are not integers");
  expect(reader.isNewerVersion() == (reader.version() > kProjectFileVersion),
         "newer means above the writer's");
  if (!integerVersion) expect(reader.version() == 0, "a file without an integer version is version 0");

  ZUtils::CharString root("caller.zvscene");
  bool loop = true;
  reader.loadRootFilename(root, loop);
  const bool named =
      error.isEmpty() && doc.IsObject() && doc.HasMember("root_filename") && doc["root_filename"].IsString();
  if (!named) expect(sameText(root, "caller.zvscene"), "without a root file the caller's path stays");

  if (error.isEmpty()) {
    if (doc.IsObject()) {
      for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) checkHelpers(doc, m->name.GetString());
    }

    // What the reader took, written by the writer, comes back.
    ConfigSaveImpl writer(nullptr);
    writer.addRootFilename(root.ptr(), loop);
    writer.saveToFile(error, saved.c_str());
    expect(error.isEmpty(), "the frame always saves");
    ConfigLoadImpl again(nullptr);
    again.loadFile(error, saved.c_str());
    expect(error.isEmpty() && again.version() == kProjectFileVersion,
           "a saved frame reads as the writer's version");
    ZUtils::CharString rootBack;
    bool loopBack = !loop;
    again.loadRootFilename(rootBack, loopBack);
    if (!root.isEmpty()) {
      expect(sameText(rootBack, root) && loopBack == loop, "the root file and its loop flag read back");
    }
  }
  return 0;
}
