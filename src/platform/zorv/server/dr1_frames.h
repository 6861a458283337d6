#pragma once
// The framing of the version 1 live link (docs/livelink.md): an 8-byte
// little-endian body length, then the body. A reader checks each length
// against its limit before it allocates anything for the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZUtils {

inline constexpr uint64_t kDR1DefaultFrameLimit = uint64_t(256) << 20;
inline constexpr size_t kDR1FrameHeaderBytes = 8;
// The hello and the server's answer: "ZVLL", then a 32-bit value (the
// host's protocol version, or the server's status).
inline constexpr char kDR1HelloMagic[4] = {'Z', 'V', 'L', 'L'};
inline constexpr uint32_t kDR1ProtocolVersion = 1;
enum DR1Status : uint32_t {
  kDR1Accepted = 0,
  kDR1Busy = 1,         // another host is connected
  kDR1BadHello = 2,     // not a hello, or another protocol version
};

class DR1FrameReader {
 public:
  enum Result { kNeedMore, kFrame, kTooLarge };
  explicit DR1FrameReader(uint64_t limit = kDR1DefaultFrameLimit) : m_limit(limit) {}
  // Takes bytes from `data` up to the end of one frame; `used` tells how
  // many. kFrame: `frame()` holds the body until the next call. kTooLarge:
  // the declared length is above the limit, and the reader takes no more.
  Result feed(const uint8_t* data, size_t size, size_t& used);
  const std::vector<uint8_t>& frame() const { return m_body; }
  uint64_t declaredLength() const { return m_length; }
  // Part of a frame has come, and not all of it.
  bool midFrame() const { return m_headerBytes > 0 || m_inBody; }
  // The length the frame being read declares; 0 before its header is whole.
  uint64_t pendingLength() const { return m_inBody ? m_length : 0; }
  void reset();

 private:
  uint64_t m_limit;
  uint8_t m_header[kDR1FrameHeaderBytes] = {};
  size_t m_headerBytes = 0;
  uint64_t m_length = 0;
  bool m_inBody = false;
  bool m_refused = false;
  bool m_frameReady = false;
  std::vector<uint8_t> m_body;
};

// One frame of `body`, header included.
std::string encodeDR1Frame(const void* body, size_t size);
std::string encodeDR1Hello(uint32_t value);
// Whether `body` is a hello ("ZVLL" and a 32-bit value), and its value.
bool decodeDR1Hello(const std::vector<uint8_t>& body, uint32_t& value);

}  // namespace ZUtils
