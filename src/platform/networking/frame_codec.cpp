/*
 * Turns a byte stream into frame parts for a sink, and writes the fixed parts of such frames.
 * FrameReader::consume is a state machine that goes from the header to the payload, then through
 * start, header bytes, info and data for each attachment, and back to the header. Its members keep
 * the position between calls, so a frame may arrive cut at any byte. A broken rule or a sink's
 * refusal sets m_failed, which no later call clears. The encode functions produce the same layouts
 * but check no limits.
 */
#include "platform/networking/frame_codec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace Morva::Networking {

namespace {

// Shifts give the wire order whatever the host's own is: 0x01020304 is written as 04 03 02 01.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  uint32_t v = 0;
  // Starts at the highest byte, so each step moves the earlier ones up and the byte at p[0] ends
  // lowest.
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Moves up to `wanted` bytes from the front of `input` into `out`.
uint64_t moveSome(Buffer& input, Buffer& out, uint64_t wanted) {
  // The caller subtracts the result from what is still due, so it must not exceed `wanted`; bytes
  // beyond it belong to the next part and stay in `input`.
  const uint64_t n = std::min<uint64_t>(wanted, input.getLength());
  return n ? input.removeInto(out, size_t(n)) : 0;
}

}  // namespace

// Records the error and marks the reader as failed for good. The result is false so that callers
// can return the call itself.
bool FrameReader::fail(Err& error, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  error.setErrorV(code, __FILE__, __LINE__, format, args);
  va_end(args);
  m_failed = true;
  return false;
}

bool FrameReader::sinkStopped() {
  // Leaves the error untouched, because the sink has already filled it.
  m_failed = true;
  return false;
}

// Chooses the way on after the payload and after each attachment. The count was lowered when the
// attachment's info was read, so zero means that the last one is complete.
bool FrameReader::startAttachmentOrEnd(Err& error, FrameSink& sink) {
  if (m_attachmentsLeft == 0) {
    m_state = State::Header;
    if (!sink.onFrameEnd(error)) return sinkStopped();
    return true;
  }
  m_state = State::AttachmentStart;
  return true;
}

// Runs states until one lacks input, which returns true, or something fails. An incomplete
// fixed-size part is left in `input`, so the caller must keep those bytes and add to them;
// variable parts are taken as far as they go and counted down in m_remaining.
bool FrameReader::consume(Err& error, Buffer& input, FrameSink& sink) {
  if (m_failed) return fail(error, Err::kProtocol, "the stream broke earlier");
  for (;;) {
    switch (m_state) {
      case State::Header: {
        if (input.getLength() < kFrameHeaderSize) return true;
        uint8_t h[kFrameHeaderSize];
        // Copies and drains only once the whole header is there, so a short input loses nothing.
        input.copyOut(h, sizeof h);
        input.drain(sizeof h);
        if (get32(h) != kFrameMagic) return fail(error, Err::kProtocol, "frame without the pump's magic");
        m_frame.typeId = get32(h + 4);
        m_frame.conversation = get32(h + 8);
        m_frame.sendMode = h[12];
        if (h[13] || h[14] || h[15]) return fail(error, Err::kProtocol, "frame header with reserved bytes set");
        m_frame.payloadLength = get64(h + 16);
        m_frame.attachmentCount = get32(h + 24);
        if (m_frame.sendMode != kSendModeOrdered)
          return fail(error, Err::kProtocol, "frame with send mode %u", unsigned(m_frame.sendMode));
        if (m_frame.payloadLength > m_limits.maxPayload)
          return fail(error, Err::kLimit, "frame declares a payload of %llu bytes, limit %llu",
                      (unsigned long long)m_frame.payloadLength, (unsigned long long)m_limits.maxPayload);
        if (m_frame.attachmentCount > m_limits.maxAttachments)
          return fail(error, Err::kLimit, "frame declares %u attachments, limit %u", m_frame.attachmentCount,
                      m_limits.maxAttachments);
        // Also sets up the rule that m_frameMemory never exceeds maxFrameMemory, on which the
        // subtraction in AttachmentInfo relies.
        if (m_frame.payloadLength > m_limits.maxFrameMemory)
          return fail(error, Err::kLimit, "frame declares %llu bytes in memory, limit %llu",
                      (unsigned long long)m_frame.payloadLength, (unsigned long long)m_limits.maxFrameMemory);
        m_frameMemory = m_frame.payloadLength;
        m_attachmentsLeft = m_frame.attachmentCount;
        m_seenIds.clear();
        m_payload.clear();
        m_remaining = m_frame.payloadLength;
        if (!sink.onFrameBegin(error, m_frame)) return sinkStopped();
        m_state = State::Payload;
        break;
      }
      case State::Payload: {
        m_remaining -= moveSome(input, m_payload, m_remaining);
        // The payload is gathered across calls and handed over whole. A declared length of 0
        // passes straight through, and the sink gets an empty buffer.
        if (m_remaining > 0) return true;
        if (!sink.onPayload(error, m_payload)) return sinkStopped();
        m_payload.clear();
        if (!startAttachmentOrEnd(error, sink)) return false;
        break;
      }
      case State::AttachmentStart: {
        if (input.getLength() < kAttachmentStartSize) return true;
        uint8_t a[kAttachmentStartSize];
        input.copyOut(a, sizeof a);
        input.drain(sizeof a);
        m_attachment = AttachmentHeader();
        m_attachment.id = get32(a);
        m_attachment.kind = a[4];
        m_attachment.mode = a[5];
        m_headerLength = get32(a + 8);
        if (get16(a + 6) != 0) return fail(error, Err::kProtocol, "attachment with reserved bytes set");
        if (m_attachment.kind != kMemoryAttachment && m_attachment.kind != kFileAttachment)
          return fail(error, Err::kProtocol, "attachment of kind %u", unsigned(m_attachment.kind));
        // A memory attachment must have mode 0, a file attachment mode 1 or 2.
        if (m_attachment.kind == kMemoryAttachment ? m_attachment.mode != 0
                                                   : (m_attachment.mode != 1 && m_attachment.mode != 2))
          return fail(error, Err::kProtocol, "attachment of mode %u", unsigned(m_attachment.mode));
        // A linear search is enough, as maxAttachments bounds the list (64 by default).
        if (std::find(m_seenIds.begin(), m_seenIds.end(), m_attachment.id) != m_seenIds.end())
          return fail(error, Err::kProtocol, "attachment %u twice in one frame", m_attachment.id);
        if (m_headerLength > m_limits.maxHeader)
          return fail(error, Err::kLimit, "attachment declares a header of %u bytes, limit %u", m_headerLength,
                      m_limits.maxHeader);
        m_seenIds.push_back(m_attachment.id);
        m_headerBytes.clear();
        m_remaining = m_headerLength;
        m_state = State::AttachmentHeader;
        break;
      }
      case State::AttachmentHeader: {
        m_remaining -= moveSome(input, m_headerBytes, m_remaining);
        // A header length of 0 goes on at once with m_headerBytes empty.
        if (m_remaining > 0) return true;
        m_state = State::AttachmentInfo;
        break;
      }
      case State::AttachmentInfo: {
        if (input.getLength() < kAttachmentDataInfoSize) return true;
        uint8_t d[kAttachmentDataInfoSize];
        input.copyOut(d, sizeof d);
        input.drain(sizeof d);
        m_attachment.dataLength = get64(d);
        m_attachment.modifiedTimeNs = get64(d + 8);
        // Only memory attachments count towards the frame's memory; file data is bounded by its
        // own limit.
        if (m_attachment.kind == kMemoryAttachment) {
          if (m_attachment.modifiedTimeNs != 0)
            return fail(error, Err::kProtocol, "memory attachment with a modification time");
          if (m_attachment.dataLength > m_limits.maxMemoryAttachment)
            return fail(error, Err::kLimit, "memory attachment of %llu bytes, limit %llu",
                        (unsigned long long)m_attachment.dataLength,
                        (unsigned long long)m_limits.maxMemoryAttachment);
          // Subtracting avoids a 64-bit sum that a huge declared length could wrap. With the
          // default limits, a 16 MiB payload leaves 496 MiB; one attachment of 256 MiB fits and
          // leaves 240, so a second of that size is refused.
          if (m_attachment.dataLength > m_limits.maxFrameMemory - m_frameMemory)
            return fail(error, Err::kLimit, "frame declares more than %llu bytes in memory",
                        (unsigned long long)m_limits.maxFrameMemory);
          m_frameMemory += m_attachment.dataLength;
        } else if (m_attachment.dataLength > m_limits.maxFileAttachment) {
          return fail(error, Err::kLimit, "file attachment of %llu bytes, limit %llu",
                      (unsigned long long)m_attachment.dataLength, (unsigned long long)m_limits.maxFileAttachment);
        }
        --m_attachmentsLeft;
        m_remaining = m_attachment.dataLength;
        if (!sink.onAttachmentBegin(error, m_attachment, m_headerBytes)) return sinkStopped();
        m_headerBytes.clear();
        m_state = State::AttachmentData;
        break;
      }
      case State::AttachmentData: {
        // An attachment without data skips this block, so its sink sees a begin and an end but no
        // data call.
        if (m_remaining > 0) {
          if (input.isEmpty()) return true;
          Buffer chunk;
          // Data goes out as it arrives: for 10 bytes that come as 4 and then 20, the sink gets
          // chunks of 4 and 6, and the other 14 stay in `input` for the next part.
          m_remaining -= moveSome(input, chunk, m_remaining);
          if (!sink.onAttachmentData(error, chunk)) return sinkStopped();
          if (m_remaining > 0) return true;
        }
        if (!sink.onAttachmentEnd(error)) return sinkStopped();
        if (!startAttachmentOrEnd(error, sink)) return false;
        break;
      }
    }
  }
}

void encodeFrameHeader(Buffer& out, const FrameHeader& header) {
  // Zeroing keeps bytes 13 to 15 at 0, which the reader demands.
  uint8_t h[kFrameHeaderSize] = {};
  put32(h, kFrameMagic);
  put32(h + 4, header.typeId);
  put32(h + 8, header.conversation);
  h[12] = header.sendMode;
  put64(h + 16, header.payloadLength);
  put32(h + 24, header.attachmentCount);
  out.addData(h, sizeof h);
}

void encodeAttachmentStart(Buffer& out, const AttachmentHeader& attachment, const void* headerBytes,
                           uint32_t headerLength) {
  // Bytes 6 and 7 are reserved and stay 0 from this initialisation.
  uint8_t a[kAttachmentStartSize] = {};
  put32(a, attachment.id);
  a[4] = attachment.kind;
  a[5] = attachment.mode;
  put32(a + 8, headerLength);
  out.addData(a, sizeof a);
  // The bytes follow directly, and the reader takes exactly the length written above as the
  // header.
  out.addData(headerBytes, headerLength);
}

void encodeAttachmentDataInfo(Buffer& out, const AttachmentHeader& attachment) {
  // Needs no zeroing, as the two numbers fill all 16 bytes.
  uint8_t d[kAttachmentDataInfoSize];
  put64(d, attachment.dataLength);
  put64(d + 8, attachment.modifiedTimeNs);
  out.addData(d, sizeof d);
}

}  // namespace Morva::Networking
