// The pump's frame reader against its promises: every length it lets
// through lies within its limit, the parts it hands over are exactly as
// long as declared, reading in chunks of any size gives what reading at
// once gives, and the frames it read, written again, are the bytes it
// consumed (the framing has one spelling) and read back equal.
// Input: byte 0 seeds the chunk sizes, the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/networking/frame_codec.h"

using namespace Morva;
using namespace Morva::Networking;

namespace {

// Aborting rather than returning an error makes the fuzzer stop and keep the input; the message on
// stderr tells which promise broke.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}
void expect(bool ok, const char* what) {
  if (!ok) broken(what);
}

// The limits are low so that short inputs can reach them. The frame memory limit is 4096 + 8192 =
// 12288, so a full payload and one full memory attachment just fit and one more byte held in
// memory goes over. File attachments have their own bound of 1 << 20 bytes.
FrameLimits smallLimits() {
  FrameLimits limits;
  limits.maxPayload = 4096;
  limits.maxMemoryAttachment = 8192;
  limits.maxFileAttachment = 1 << 20;
  limits.maxAttachments = 8;
  limits.maxHeader = 64;
  limits.maxFrameMemory = 12288;
  return limits;
}

struct Attachment {
  AttachmentHeader header;
  std::string headerBytes;
  std::string data;
};
struct Frame {
  FrameHeader header;
  std::string payload;
  std::vector<Attachment> attachments;
  bool operator==(const Frame& o) const {
    if (header.typeId != o.header.typeId || header.conversation != o.header.conversation ||
        header.sendMode != o.header.sendMode || header.payloadLength != o.header.payloadLength ||
        header.attachmentCount != o.header.attachmentCount || payload != o.payload ||
        attachments.size() != o.attachments.size())
      return false;
    // The sizes were compared above, so indexing o.attachments with the same i stays in range.
    for (size_t i = 0; i < attachments.size(); ++i) {
      const Attachment &a = attachments[i], &b = o.attachments[i];
      if (a.header.id != b.header.id || a.header.kind != b.header.kind || a.header.mode != b.header.mode ||
          a.header.dataLength != b.header.dataLength || a.header.modifiedTimeNs != b.header.modifiedTimeNs ||
          a.headerBytes != b.headerBytes || a.data != b.data)
        return false;
    }
    return true;
  }
};

std::string take(Buffer& b) {
  std::string s(b.getLength(), '\0');
  b.copyOut(s.data(), s.size());
  return s;
}

// Collects what the reader hands over and checks each call against the limits and the declared
// lengths. A frame is built in current and joins frames only in onFrameEnd, so one cut short by
// the end of the stream or by an error is never compared or written again. The input pointer must
// be set before a frame ends.
struct Recorder : FrameSink {
  const FrameLimits limits = smallLimits();
  std::vector<Frame> frames;
  Frame current;
  uint64_t memory = 0;
  const Buffer* input = nullptr;
  size_t fed = 0;
  size_t consumedAtLastFrame = 0;

  bool onFrameBegin(Err&, const FrameHeader& h) override {
    expect(h.payloadLength <= limits.maxPayload, "payload within its limit");
    expect(h.attachmentCount <= limits.maxAttachments, "attachment count within its limit");
    expect(h.sendMode == kSendModeOrdered, "send mode 3");
    current = Frame();
    current.header = h;
    // The total restarts with each frame's payload; onAttachmentBegin then adds the declared
    // length of each memory attachment, but not that of files.
    memory = h.payloadLength;
    return true;
  }
  bool onPayload(Err&, Buffer& payload) override {
    expect(payload.getLength() == current.header.payloadLength, "payload as long as declared");
    current.payload = take(payload);
    return true;
  }
  bool onAttachmentBegin(Err&, const AttachmentHeader& a, Buffer& headerBytes) override {
    expect(current.attachments.size() < current.header.attachmentCount, "no more attachments than declared");
    expect(headerBytes.getLength() <= limits.maxHeader, "header within its limit");
    if (a.kind == kMemoryAttachment) {
      expect(a.dataLength <= limits.maxMemoryAttachment, "memory attachment within its limit");
      memory += a.dataLength;
      expect(memory <= limits.maxFrameMemory, "frame memory within its limit");
    } else {
      expect(a.kind == kFileAttachment, "known kind");
      expect(a.dataLength <= limits.maxFileAttachment, "file attachment within its limit");
    }
    // A scan of all earlier attachments is cheap here, as a frame has at most 8.
    for (const Attachment& seen : current.attachments) expect(seen.header.id != a.id, "ids unique in a frame");
    current.attachments.push_back({a, take(headerBytes), {}});
    return true;
  }
  bool onAttachmentData(Err&, Buffer& chunk) override {
    expect(!chunk.isEmpty(), "data chunks are not empty");
    Attachment& a = current.attachments.back();
    // Data may come in several chunks, so each is appended and the total is checked at once
    // against the declared length; onAttachmentEnd then requires equality.
    a.data += take(chunk);
    expect(a.data.size() <= a.header.dataLength, "no more data than declared");
    return true;
  }
  bool onAttachmentEnd(Err&) override {
    const Attachment& a = current.attachments.back();
    expect(a.data.size() == a.header.dataLength, "data as long as declared");
    return true;
  }
  bool onFrameEnd(Err&) override {
    expect(current.attachments.size() == current.header.attachmentCount, "every declared attachment came");
    frames.push_back(current);
    // fed counts the bytes put into the input and getLength() those still waiting, so the
    // difference is the stream offset just after this frame: with 100 fed and 30 waiting it is 70.
    // This holds only if the reader has taken the whole frame out of the input before it calls
    // onFrameEnd.
    consumedAtLastFrame = fed - input->getLength();
    return true;
  }
};

// Reads `stream` in chunks chosen by `seed` (0: at once).
Recorder readAll(const std::string& stream, uint32_t seed, bool& failed, int& code) {
  Recorder recorder;
  FrameReader reader(recorder.limits);
  Buffer input;
  recorder.input = &input;
  size_t pos = 0;
  failed = false;
  code = 0;
  uint32_t x = seed;
  // The loop stops at the first failure and feeds nothing more. A stream that merely ends inside a
  // frame is no failure: failed stays false and code stays 0.
  while (pos < stream.size() && !failed) {
    size_t n = stream.size() - pos;
    if (seed) {
      // A linear congruential step in wrapping 32-bit arithmetic, so a seed always gives the same
      // chunks. The top byte is used because the low bits of such a generator repeat quickly.
      // Chunks are 1 to 97 bytes, cut to what is left: a top byte of 200 gives 1 + 200 % 97 = 7.
      x = x * 1664525u + 1013904223u;
      n = std::min<size_t>(n, 1 + (x >> 24) % 97);
    }
    input.addData(stream.data() + pos, n);
    pos += n;
    recorder.fed += n;
    Err error;
    if (!reader.consume(error, input, recorder)) {
      failed = true;
      code = error.code();
      expect(code == Err::kProtocol || code == Err::kLimit, "a broken stream fails with -808 or -809");
    }
  }
  return recorder;
}

// Writes frames in wire order: frame header, payload, then for each attachment its start with the
// header bytes, its data info and its data. Lengths come from the recorded headers, which the
// Recorder has already matched with the data.
std::string encode(const std::vector<Frame>& frames) {
  Buffer out;
  for (const Frame& f : frames) {
    encodeFrameHeader(out, f.header);
    out.addData(f.payload.data(), f.payload.size());
    for (const Attachment& a : f.attachments) {
      encodeAttachmentStart(out, a.header, a.headerBytes.data(), uint32_t(a.headerBytes.size()));
      encodeAttachmentDataInfo(out, a.header);
      out.addData(a.data.data(), a.data.size());
    }
  }
  return take(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Setting the low bit keeps the seed from being 0, which readAll takes as reading at once; first
  // bytes 6 and 7 therefore chunk alike.
  const uint32_t seed = data[0] | 1u;
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

  bool failedWhole, failedChunked;
  int codeWhole, codeChunked;
  Recorder whole = readAll(stream, 0, failedWhole, codeWhole);
  Recorder chunked = readAll(stream, seed, failedChunked, codeChunked);
  // Equal counts are required first, since the loop below indexes both lists. Frames completed
  // before a failure are compared too, so both readings must get equally far.
  expect(whole.frames.size() == chunked.frames.size(), "chunking changes no frame count");
  for (size_t i = 0; i < whole.frames.size(); ++i) expect(whole.frames[i] == chunked.frames[i], "chunking changes no frame");
  expect(failedWhole == failedChunked && codeWhole == codeChunked, "chunking changes no verdict");

  const std::string again = encode(whole.frames);
  // Only the bytes up to the end of the last complete frame are compared; an unfinished or refused
  // tail is left out. With no complete frame the offset is 0 and both sides are empty.
  expect(again == stream.substr(0, whole.consumedAtLastFrame), "frames read are the bytes consumed");
  bool failedAgain;
  int codeAgain;
  Recorder reread = readAll(again, seed, failedAgain, codeAgain);
  expect(!failedAgain, "frames written again read back");
  expect(reread.frames.size() == whole.frames.size(), "frames written again read back all");
  for (size_t i = 0; i < whole.frames.size(); ++i) expect(reread.frames[i] == whole.frames[i], "round trip");
  return 0;
}
