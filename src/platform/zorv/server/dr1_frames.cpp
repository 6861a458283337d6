/*
 * Cuts a byte stream into length-prefixed frames and builds such frames. feed() gathers the
 * header, checks the length against the limit, then gathers the body, keeping its place between
 * calls, so input may be split anywhere. The caller repeats it with the bytes left over until none
 * remain. The hello functions put a magic and a 32-bit value into an ordinary frame and read them
 * back.
 */
#include "platform/zorv/server/dr1_frames.h"

#include <algorithm>
#include <cstring>

namespace ZUtils {

void DR1FrameReader::reset() {
  m_headerBytes = 0;
  m_length = 0;
  m_inBody = false;
  m_refused = false;
  m_frameReady = false;
  m_body.clear();
  m_body.shrink_to_fit();
}

DR1FrameReader::Result DR1FrameReader::feed(const uint8_t* data, size_t size, size_t& used) {
  used = 0;
  // A refusal lasts until reset(): the stream has no marker from which to find the next frame.
  if (m_refused) return kTooLarge;
  if (m_frameReady) {
    m_frameReady = false;
    m_body.clear();
  }
  if (!m_inBody) {
    const size_t take = std::min(size, kDR1FrameHeaderBytes - m_headerBytes);
    if (take) std::memcpy(m_header + m_headerBytes, data, take);
    m_headerBytes += take;
    used += take;
    if (m_headerBytes < kDR1FrameHeaderBytes) return kNeedMore;
    m_length = 0;
    // Lowest byte first: 00 01 followed by six zeros is 256.
    for (size_t i = 0; i < kDR1FrameHeaderBytes; ++i) m_length |= uint64_t(m_header[i]) << (8 * i);
    m_headerBytes = 0;
    if (m_length > m_limit) {
      m_refused = true;
      return kTooLarge;
    }
    m_inBody = true;
    // The body grows as its bytes arrive: a length alone reserves nothing.
    m_body.clear();
  }
  const size_t missing = size_t(m_length) - m_body.size();
  const size_t take = std::min(size - used, missing);
  m_body.insert(m_body.end(), data + used, data + used + take);
  used += take;
  // A declared length of 0 passes straight through to kFrame with an empty body.
  if (m_body.size() < m_length) return kNeedMore;
  m_inBody = false;
  m_frameReady = true;
  return kFrame;
}

std::string encodeDR1Frame(const void* body, size_t size) {
  std::string out(kDR1FrameHeaderBytes + size, '\0');
  for (size_t i = 0; i < kDR1FrameHeaderBytes; ++i) out[i] = char((uint64_t(size) >> (8 * i)) & 0xff);
  if (size) std::memcpy(out.data() + kDR1FrameHeaderBytes, body, size);
  return out;
}

std::string encodeDR1Hello(uint32_t value) {
  // With its header a hello is 16 bytes.
  uint8_t body[8];
  std::memcpy(body, kDR1HelloMagic, 4);
  for (int i = 0; i < 4; ++i) body[4 + i] = uint8_t(value >> (8 * i));
  return encodeDR1Frame(body, sizeof body);
}

bool decodeDR1Hello(const std::vector<uint8_t>& body, uint32_t& value) {
  if (body.size() != 8 || std::memcmp(body.data(), kDR1HelloMagic, 4) != 0) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(body[4 + i]) << (8 * i);
  return true;
}

}  // namespace ZUtils
