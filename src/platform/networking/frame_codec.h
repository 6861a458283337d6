#pragma once
// The pump's framing after the HTTP upgrade (docs/networking.md): every
// frame is a fixed header, the payload and the attachments, all numbers
// little-endian. The reader checks every length the peer declares against
// its limit before it takes a byte of it, and hands the payload and the
// attachments' data to a sink as they arrive, so that file data never has
// to be held whole.
#include <cstdint>
#include <vector>

#include "platform/networking/morva_buffer.h"
#include "platform/networking/morva_err.h"

namespace Morva::Networking {

// "MPMF" in the byte order of the wire.
constexpr uint32_t kFrameMagic = 0x464D504Du;
constexpr uint8_t kSendModeOrdered = 3;
constexpr size_t kFrameHeaderSize = 28;
constexpr size_t kAttachmentStartSize = 12;  // id, kind, mode, reserved, header length
constexpr size_t kAttachmentDataInfoSize = 16;  // data length, modification time

enum AttachmentKind : uint8_t { kMemoryAttachment = 1, kFileAttachment = 2 };

struct FrameLimits {
  uint64_t maxPayload = 16ull << 20;
  uint64_t maxMemoryAttachment = 256ull << 20;
  uint64_t maxFileAttachment = 1ull << 40;
  uint32_t maxAttachments = 64;
  uint32_t maxHeader = 4096;
  // The payload and the memory attachments of one frame together.
  uint64_t maxFrameMemory = 512ull << 20;
};

struct FrameHeader {
  uint32_t typeId = 0;
  uint32_t conversation = 0;
  uint8_t sendMode = kSendModeOrdered;
  uint64_t payloadLength = 0;
  uint32_t attachmentCount = 0;
};

struct AttachmentHeader {
  uint32_t id = 0;
  uint8_t kind = kMemoryAttachment;
  // File attachments: 1 or 2 (docs/networking.md); memory attachments: 0.
  uint8_t mode = 0;
  uint64_t dataLength = 0;
  // File attachments: the sender's modification time in nanoseconds.
  uint64_t modifiedTimeNs = 0;
};

// Receives a frame's parts in order. A false answer ends the reading with
// the sink's error.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual bool onFrameBegin(Err& error, const FrameHeader& header) = 0;
  virtual bool onPayload(Err& error, Buffer& payload) = 0;
  // `headerBytes` holds the attachment's header (a file's name).
  virtual bool onAttachmentBegin(Err& error, const AttachmentHeader& attachment, Buffer& headerBytes) = 0;
  // The next bytes of the attachment's data; the sink takes them.
  virtual bool onAttachmentData(Err& error, Buffer& chunk) = 0;
  virtual bool onAttachmentEnd(Err& error) = 0;
  virtual bool onFrameEnd(Err& error) = 0;
};

class FrameReader {
 public:
  explicit FrameReader(const FrameLimits& limits = FrameLimits()) : m_limits(limits) {}

  // Takes what it can of `input`. False with -808 (broken frame), -809 (a
  // length above its limit) or the sink's error: the stream cannot go on.
  bool consume(Err& error, Buffer& input, FrameSink& sink);
  // True between frames (a stream may end here).
  bool betweenFrames() const { return m_state == State::Header && !m_failed; }
  const FrameLimits& limits() const { return m_limits; }

 private:
  enum class State { Header, Payload, AttachmentStart, AttachmentHeader, AttachmentInfo, AttachmentData };
  bool startAttachmentOrEnd(Err& error, FrameSink& sink);
  // A sink's refusal ends the stream with the sink's error.
  bool sinkStopped();
  bool fail(Err& error, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));

  FrameLimits m_limits;
  State m_state = State::Header;
  bool m_failed = false;
  FrameHeader m_frame;
  Buffer m_payload;
  uint64_t m_remaining = 0;
  uint64_t m_frameMemory = 0;
  uint32_t m_attachmentsLeft = 0;
  std::vector<uint32_t> m_seenIds;
  AttachmentHeader m_attachment;
  uint32_t m_headerLength = 0;
  Buffer m_headerBytes;
};

// Writing: the frame header, then per attachment its start and header
// bytes, its data information and its data.
void encodeFrameHeader(Buffer& out, const FrameHeader& header);
void encodeAttachmentStart(Buffer& out, const AttachmentHeader& attachment, const void* headerBytes,
                           uint32_t headerLength);
void encodeAttachmentDataInfo(Buffer& out, const AttachmentHeader& attachment);

}  // namespace Morva::Networking
