// The metadata tags: camera, render region, scene, stamp text, renderer information and settings,
// colour corrections and extra attributes, with their writers and reader steps.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "utils/imagefile/default_image_writer.h"
#include "utils/core/p_buf_stream.h"
#include "utils/core/p_stream.h"
#include "utils/renderimage/ri_file.h"

using ZUtils::ErrorCode;

namespace {

// Counted without the terminating zero, so a name and its terminator fit in 256 bytes. WTZorvInfo
// and the reader use the same limit; changing one side alone would drop names on the other.
constexpr size_t kMaxInfoName = 255;

// The ten 4-byte fields after the camera matrix.
void* cameraField(RawCameraInfo& c, int i) { return reinterpret_cast<uint8_t*>(&c) + 64 + 4 * i; }
const void* cameraField(const RawCameraInfo& c, int i) {
  return reinterpret_cast<const uint8_t*>(&c) + 64 + 4 * i;
}
// cameraField() reaches the fields by address arithmetic, so the layout is pinned here: a 64-byte
// matrix, then fields at 64, 68 and so on up to 100, 104 bytes in total. A field inserted or
// resized would otherwise shift what is written to and read from files.
static_assert(sizeof(RawCameraInfo) == 104 && offsetof(RawCameraInfo, projection) == 64 &&
              offsetof(RawCameraInfo, fNumber) == 100);
// Five 4-byte members, matching the five values that the render region tag stores.
static_assert(sizeof(CropRegion) == 20);

// Null counts as empty, so callers can add up sizes without testing each pointer first.
size_t textLength(const char* s) { return s ? std::strlen(s) : 0; }

}  // namespace

// Writes the 64-byte matrix and then the ten fields one by one, in the order in which
// parseMetadataTag() reads them back.
ErrorCode RIFile::WTCameraInfo(const RawCameraInfo* camera) {
  static constexpr const char* kWhere = "RIFile::WTCameraInfo";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  if (!camera) return ErrorCode(kWhere, -1, "No camera information");
  // The size given to writeOwnTagHeader() includes the 40 header bytes: 40 + 64 + 10 * 4 = 144.
  ErrorCode e = writeOwnTagHeader(kRITagCamera, 144);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header.");
  e = m_stream->WriteBuffer(camera->transform, 64);
  // The loop condition tests e, so the first failed write, including that of the matrix, ends the
  // sequence and is the one reported.
  for (int i = 0; i < 10 && !e; ++i) e = m_stream->WriteBuffer(cameraField(*camera, i), 4);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing camera information");
  return e;
}

ErrorCode RIFile::WTRenderRegion(const CropRegion* region) {
  static constexpr const char* kWhere = "RIFile::WTRenderRegion";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  if (!region) return ErrorCode(kWhere, -1, "No render region");
  // 40 header bytes plus five 4-byte values.
  ErrorCode e = writeOwnTagHeader(kRITagRenderRegion, 60);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header.");
  // This order is the file layout; the reader fills a CropRegion from the same five positions.
  const int32_t values[5] = {region->wholeImage, region->x, region->y, region->width, region->height};
  for (int i = 0; i < 5 && !e; ++i) e = m_stream->WriteBuffer(&values[i], 4);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing render region");
  return e;
}

// Stores the render time, the scene name and the project path, both texts with their terminators.
// Missing information is not an error: a default SceneInfo is written instead.
ErrorCode RIFile::WTSceneInfo(const SceneInfo* info) {
  static constexpr const char* kWhere = "RIFile::WTSceneInfo";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  const SceneInfo empty;
  if (!info) info = &empty;
  // Held in 64 bits so that the sum below cannot wrap before it is compared with the 32-bit size
  // field.
  const uint64_t s = textLength(info->sceneName), p = textLength(info->projectPath);
  if (46 + s + p > UINT32_MAX) return ErrorCode(kWhere, -1, "Error writing scene info");
  // 46 is 40 header bytes, 4 for the time and 2 terminators. The path length, with its terminator,
  // goes into the second parameter so that the reader can work out where the name ends. For "shot"
  // and "/p" the size is 52 and the parameter 3, which leaves 52 - 44 - 3 = 5 bytes for the name
  // and its terminator.
  ErrorCode e =
      writeOwnTagHeader(kRITagSceneInfo, uint32_t(46 + s + p), uint32_t(info->value), uint32_t(p + 1));
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header.");
  const uint32_t time = uint32_t(info->renderTime);
  e = m_stream->WriteBuffer(&time, 4);
  // A null or empty name still writes one zero byte, which the size above has already counted.
  if (!e) e = m_stream->WriteBuffer(s ? info->sceneName : "", int32_t(s + 1));
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing scene info");
  if ((e = m_stream->WriteBuffer(p ? info->projectPath : "", int32_t(p + 1))))
    return ErrorCode(std::move(e), kWhere, -1, "Error writing project path");
  return e;
}

// An empty text is accepted and stored as a single zero byte; only a null pointer is refused.
ErrorCode RIFile::WTStampText(const char* text) {
  static constexpr const char* kWhere = "RIFile::WTStampText";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  if (!text) return ErrorCode(kWhere, -1, "No stamp text");
  const size_t n = std::strlen(text) + 1;
  if (n > INT32_MAX) return ErrorCode(kWhere, -1, "Error writing stamp text.");
  // Unlike writeOwnTagHeader() above, this call is given the length of the data alone, without the
  // 40 header bytes.
  ErrorCode e = WriteTagHeader(kRITagStampText, uint32_t(n));
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header.");
  if ((e = m_stream->WriteBuffer(text, int32_t(n))))
    return ErrorCode(std::move(e), kWhere, -1, "Error writing stamp text.");
  return e;
}

// Stores the buffer as it is. The length is passed twice, as the data size and as the first
// parameter, because the reader takes the length from that parameter.
ErrorCode RIFile::WTZorvSettings(const void* buffer, int32_t size) {
  static constexpr const char* kWhere = "RIFile::WTZorvSettings";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  if (!buffer) return ErrorCode(kWhere, -1, "No Zorv Settings buffer");
  // A negative size is treated as zero, since the cast to unsigned would turn it into a huge
  // length.
  const uint32_t n = uint32_t(std::max(size, 0));
  ErrorCode e = WriteTagHeader(kRITagZorvSettings, n, n);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header.");
  if ((e = m_stream->WriteBuffer(buffer, int32_t(n))))
    return ErrorCode(std::move(e), kWhere, -1, "Error writing Zorv Settings buffer.");
  return e;
}

// Same layout as WTZorvSettings, under a different tag, so both are read back by the same reader
// step.
ErrorCode RIFile::WTColorCorrectionsZwk2(const void* buffer, int32_t size) {
  static constexpr const char* kWhere = "RIFile::WTColorCorrectionsZwk2";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  if (!buffer) return ErrorCode(kWhere, -1, "No Zwk2 Color Corrections buffer");
  const uint32_t n = uint32_t(std::max(size, 0));
  ErrorCode e = WriteTagHeader(kRITagColorCorrectionsZwk2, n, n);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header.");
  if ((e = m_stream->WriteBuffer(buffer, int32_t(n))))
    return ErrorCode(std::move(e), kWhere, -1, "Error writing Zwk2 Color Corrections buffer");
  return e;
}

// Stores the table as name and value strings, each with its terminator. It makes two passes
// because the header, which holds the total size, comes before the data. A null table, or one with
// nothing to store, succeeds without writing a tag.
ErrorCode RIFile::WTZorvInfo(const ZUtils::ZorvInfoTable* table) {
  static constexpr const char* kWhere = "RIFile::WTZorvInfo";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  if (!table) return ErrorCode();
  // Names a reader could not tell apart (it looks at 256 characters at most) are left out.
  auto written = [](const char* name) { return name && name[0] && std::strlen(name) <= kMaxInfoName; };
  uint64_t total = 0;
  // An entry such as "fps" with "24" adds 4 + 3 = 7 bytes; a null value still adds one for its
  // terminator.
  for (auto it = table->begin(); it != table->end(); ++it)
    if (written(it.key())) total += std::strlen(it.key()) + 1 + textLength(it.value().ptr()) + 1;
  // A stored entry takes at least three bytes, so zero means that no name passed the filter.
  if (total == 0) return ErrorCode();
  // Keeps the full tag size, header included, within INT32_MAX, which also bounds the int32_t
  // casts of the single lengths below.
  if (total > INT32_MAX - 40) return ErrorCode(kWhere, -1, "Error writing Zorv information value");
  ErrorCode e = writeOwnTagHeader(kRITagZorvInfo, uint32_t(40 + total));
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header.");
  for (auto it = table->begin(); it != table->end(); ++it) {
    // Must be the same filter as in the sizing pass, or the header would announce a different size
    // from what follows.
    if (!written(it.key())) continue;
    if ((e = m_stream->WriteBuffer(it.key(), int32_t(std::strlen(it.key()) + 1))))
      return ErrorCode(std::move(e), kWhere, -1, "Error writing Zorv information name");
    const char* value = it.value().ptr() ? it.value().ptr() : "";
    if ((e = m_stream->WriteBuffer(value, int32_t(std::strlen(value) + 1))))
      return ErrorCode(std::move(e), kWhere, -1, "Error writing Zorv information value");
  }
  return e;
}

// The text is stored without its terminator, unlike the stamp text; the reader adds one. Null or
// empty text succeeds and leaves no tag in the file.
ErrorCode RIFile::WTExtraAttributes(const char* text) {
  static constexpr const char* kWhere = "RIFile::WTExtraAttributes";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  const size_t n = textLength(text);
  if (n == 0) return ErrorCode();
  if (n > INT32_MAX) return ErrorCode(kWhere, -1, "Error writing EXR extra attributes");
  ErrorCode e = WriteTagHeader(kRITagExtraAttributes, uint32_t(n));
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header");
  if ((e = m_stream->WriteBuffer(text, int32_t(n))))
    return ErrorCode(std::move(e), kWhere, -1, "Error writing EXR extra attributes");
  return e;
}

// ---- reader steps -----------------------------------------------------------------------------

ErrorCode RIFile::parseMetadataTag(const RITagHeader& h, RIFileCallback* cb, bool* handled) {
  static constexpr const char* kWhere = "RIFile::ParseTag";
  *handled = true;
  // Signed and 64 bits wide, so a damaged size below 40 gives a negative number instead of
  // wrapping: 30 becomes -10.
  const int64_t payload = int64_t(h.size) - 40;
  // Reads n bytes of the payload, after checking they are there.
  auto readBytes = [&](void* to, int64_t n) -> ErrorCode {
    if (n < 0 || n > INT32_MAX || !payloadFits(n))
      return ErrorCode(kWhere, -1, "Tag data beyond the end of the file");
    // A zero length succeeds without touching the stream.
    return n ? m_stream->ReadBuffer(to, int32_t(n)) : ErrorCode();
  };
  switch (h.id) {
    case kRITagCamera: {
      // The amount read is fixed at 104 bytes, whatever size the header gives.
      RawCameraInfo camera;
      ErrorCode e = readBytes(camera.transform, 64);
      for (int i = 0; i < 10 && !e; ++i) e = readBytes(cameraField(camera, i), 4);
      if (e) return ErrorCode(kWhere, -1, "Error reading camera information");
      // A refusal by the callback has its own code, -18, so it can be told from a read failure,
      // which gives -1.
      if (!cb->setCameraInfo(camera)) return ErrorCode(kWhere, -18, "setCameraInfo() failed.");
      return ErrorCode();
    }
    case kRITagRenderRegion: {
      int32_t v[5] = {};
      ErrorCode e;
      for (int i = 0; i < 5 && !e; ++i) e = readBytes(&v[i], 4);
      if (e) return ErrorCode(kWhere, -1, "Error reading render region");
      // Relies on CropRegion declaring its members in the order in which WTRenderRegion writes
      // them.
      const CropRegion region = {v[0], v[1], v[2], v[3], v[4]};
      if (!cb->setRenderRegion(region)) return ErrorCode(kWhere, -19, "setRenderRegion() failed");
      return ErrorCode();
    }
    case kRITagSceneInfo: {
      uint32_t time = 0;
      if (ErrorCode e = readBytes(&time, 4))
        return ErrorCode(std::move(e), kWhere, -1, "Reading render time failed");
      // What remains after the header (40), the time (4) and the project path is the name. Signed
      // arithmetic turns a path length larger than the tag into a negative value, caught below.
      const int64_t nameBytes = int64_t(h.size) - 44 - int64_t(h.p[1]);
      if (nameBytes < 0 || !payloadFits(nameBytes))
        return ErrorCode(ErrorCode(kWhere, -1, "Scene name size %lli", (long long)nameBytes), kWhere, -1,
                         "Reading scene name failed");
      // The extra zero byte terminates the name even if the file holds no terminator.
      std::vector<char> name(size_t(nameBytes) + 1, 0);
      if (ErrorCode e = readBytes(name.data(), nameBytes))
        return ErrorCode(std::move(e), kWhere, -1, "Reading scene name failed");
      // The scene name is the last ';'-separated piece of the field.
      const char* last = std::strrchr(name.data(), ';');
      // "a;b;shot" gives "shot"; a name without ';' is kept whole.
      std::string sceneName = last ? last + 1 : name.data();
      std::vector<char> path;
      // A zero path length leaves the vector empty, and the callback then gets a null projectPath.
      // WTSceneInfo stores at least the terminator, so an empty path written by it arrives as ""
      // instead.
      if (h.p[1] >= 1) {
        if (!payloadFits(h.p[1]))
          return ErrorCode(ErrorCode(kWhere, -1, "Project path beyond the end of the file"), kWhere, -1,
                           "Reading project path failed");
        path.assign(size_t(h.p[1]) + 1, 0);
        if (ErrorCode e = readBytes(path.data(), int64_t(h.p[1])))
          return ErrorCode(std::move(e), kWhere, -1, "Reading project path failed");
      }
      SceneInfo info;
      info.renderTime = int32_t(time);
      info.value = int32_t(h.p[0]);
      // Both text pointers refer to locals of this case, so the callback may use them only during
      // the call.
      info.sceneName = sceneName.data();
      info.projectPath = path.empty() ? nullptr : path.data();
      if (!cb->setSceneInfo(info)) return ErrorCode(kWhere, -1, "setSceneInfo() failed");
      return ErrorCode();
    }
    case kRITagStampData:
    case kRITagOverlayText:
    case kRITagZorvSettings:
    case kRITagColorCorrections:
    case kRITagZorvRTSettings:
    case kRITagResumingData:
    // These seven tags carry one opaque block each and differ only in the callback and the errors
    // reported.
    case kRITagColorCorrectionsZwk2: {
      // The length comes from p0; it must lie within the tag and the file.
      const int64_t n = h.p[0];
      PBufStream data;
      ErrorCode e;
      // Tested before allocating, so a damaged length is reported instead of being used as a
      // buffer size.
      if (n > payload || n > INT32_MAX || !payloadFits(n))
        e = ErrorCode(kWhere, -1, "Tag data of %lli bytes beyond the end of the tag", (long long)n);
      if (!e) e = data.allocBuffer(uint64_t(n));
      // An empty block skips the read but still reaches the callback, with an empty stream.
      if (!e && n) e = m_stream->ReadBuffer(data.getBuffer(), int32_t(n));
      (void)data.Close();
      // What differs between the tags: the code and text for a failed read, those for a callback
      // that returns false, and the callback itself.
      struct Step {
        int readCode;
        const char* readText;
        int falseCode;
        const char* falseText;
        bool (RIFileCallback::*call)(PStream*);
      };
      // Positions matter: the index chain below picks entries by number, so both must be changed
      // together.
      static constexpr Step kSteps[] = {
          {-22, "Could not read stamp", -23, "setStampData() failed", &RIFileCallback::setStampData},
          {-22, "Reading overlay text failed", -23, "setOverlayTextData() failed",
           &RIFileCallback::setOverlayTextData},
          {-22, "Reading Zorv settings failed", -23, "setZorvSettings() failed",
           &RIFileCallback::setZorvSettings},
          {-24, "Reading color corrections failed", -25, "setColorCorrections() failed",
           &RIFileCallback::setColorCorrections},
          {-22, "Reading Zorv RT settings failed", -23, "setZorvRTSettings() failed",
           &RIFileCallback::setZorvRTSettings},
          {-24, "Reading resuming data failed", -25, "setResumingData() failed",
           &RIFileCallback::setResumingData},
          {-24, "Reading Zwk2 color corrections failed", -25, "setColorCorrectionsZwk2() failed",
           &RIFileCallback::setColorCorrectionsZwk2},
      };
      // The last entry is the fallback. A tag id added to the case labels without a branch here
      // would be passed to setColorCorrectionsZwk2().
      const Step& step = kSteps[h.id == kRITagStampData          ? 0
                                : h.id == kRITagOverlayText      ? 1
                                : h.id == kRITagZorvSettings     ? 2
                                : h.id == kRITagColorCorrections ? 3
                                : h.id == kRITagZorvRTSettings   ? 4
                                : h.id == kRITagResumingData     ? 5
                                                                 : 6];
      if (e) return ErrorCode(std::move(e), kWhere, step.readCode, "%s", step.readText);
      // The stream is a local of this case and is gone once the callback has returned.
      if (!(cb->*step.call)(&data)) return ErrorCode(kWhere, step.falseCode, "%s", step.falseText);
      return ErrorCode();
    }
    case kRITagTextBlock: {
      // Remembered before the callback runs, because the replacement text has to be written from
      // this position.
      const int64_t start = m_stream->Tell();
      // The call with null asks whether the client wants the text. If it returns true, a second
      // call delivers the text; otherwise the file itself is modified.
      if (cb->setTag269Text(nullptr)) {
        const int64_t n = payloadFits(payload) ? payload : 0;
        std::vector<char> text(size_t(n) + 1, 0);
        (void)readBytes(text.data(), n);
        (void)cb->setTag269Text(text.data());
      } else {
        // The client's text replaces the block in place.
        const char* given = cb->getTag269Text();
        char block[1024] = {};
        // Copies the terminator too, up to 1023 bytes: "hi" copies 3, while a text of 2000
        // characters is cut to 1023 and ended by the zero in the last byte. A null text leaves the
        // block all zeros.
        const size_t n = std::min<size_t>(textLength(given) + 1, 1023);
        if (given) std::memcpy(block, given, n);
        block[1023] = 0;
        // Writes only after the seek has succeeded; otherwise the block would land at some other
        // position.
        if (!m_stream->Seek(start)) (void)m_stream->WriteBuffer(block, 1024);
      }
      return ErrorCode();
    }
    case kRITagStampText: {
      // Stamp text is optional: a length that does not fit becomes an empty text, and neither a
      // failed read nor the callback's answer makes the tag fail.
      const int64_t n = payloadFits(payload) ? payload : 0;
      std::vector<char> text(size_t(n) + 1, 0);
      (void)readBytes(text.data(), n);
      (void)cb->setStampText(text.data());
      return ErrorCode();
    }
    case kRITagZorvInfo: {
      if (payload < 0 || payload > INT32_MAX || !payloadFits(payload))
        return ErrorCode(kWhere, -1, "Error reading Zorv Info");
      // One zero byte more than the payload, so that a last value without a terminator still ends
      // inside the buffer.
      std::vector<char> bytes(size_t(payload) + 1, 0);
      if (ErrorCode e = readBytes(bytes.data(), payload))
        return ErrorCode(kWhere, -1, "Error reading Zorv Info");
      ZUtils::ZorvInfoTable table;
      // Has to come before the loop, since entries already in the table win over those from the
      // file.
      ZUtils::initZorvInfo(table);
      const char* at = bytes.data();
      const char* end = bytes.data() + payload;
      // Walks the pairs that WTZorvInfo wrote. For "fps" and "24" the payload is 7 bytes: the name
      // has length 3, the value starts at 4 with length 2, and the next position is 7, the end.
      while (at < end) {
        const size_t nameLength = strnlen(at, size_t(end - at));
        // Stops at a name that has no terminator or no value after it. This is not an error; the
        // pairs found so far are kept.
        if (at + nameLength + 1 >= end) break;
        const char* value = at + nameLength + 1;
        const size_t valueLength = strnlen(value, size_t(end - value));
        // The table keeps what it holds, so a file never replaces the reader's own build stamp.
        if (nameLength <= kMaxInfoName) table.findOrInsert(at, ZUtils::CharString(value));
        // Also steps over pairs whose name was too long to keep. After an unterminated last value
        // this lands one past the end, which ends the loop.
        at = value + valueLength + 1;
      }
      if (!cb->setZorvInfo(table)) return ErrorCode(kWhere, -26, "setZorvInfo() failed");
      return ErrorCode();
    }
    case kRITagExtraAttributes: {
      // No data means nothing to report: the callback is not called and the tag succeeds.
      if (payload <= 0) return ErrorCode();
      if (payload > INT32_MAX || !payloadFits(payload))
        return ErrorCode(ErrorCode(kWhere, -1, "Tag data beyond the end of the file"), kWhere, -1,
                         "Reading EXR extra attributes failed");
      std::vector<char> bytes(size_t(payload) + 1, ' ');
      // WTExtraAttributes stores no terminator, so it is supplied here, in the byte beyond the
      // payload.
      bytes.back() = 0;
      if (ErrorCode e = readBytes(bytes.data(), payload)) {
        // Taken before e is moved into the new error, so that the original code is passed on; -1
        // stands in when that code is zero.
        const int code = e.code() ? e.code() : -1;
        return ErrorCode(std::move(e), kWhere, code, "Reading EXR extra attributes failed");
      }
      if (!cb->setEXRExtraAttr(ZUtils::CharString(bytes.data(), int(payload))))
        return ErrorCode(kWhere, -1, "setEXRExtraAttr() failed");
      return ErrorCode();
    }
    default:
      *handled = false;
      // Returns success with *handled false, which lets the caller tell a tag not dealt with here
      // from one that failed.
      return ErrorCode();
  }
}
