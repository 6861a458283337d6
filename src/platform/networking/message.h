#pragma once
// One wire message of the pump: a 32-bit type id, a payload that the
// subclass encodes and decodes (its five slots), and attachments: memory
// buffers and files, each under a small integer id.
#include <cstdint>
#include <map>
#include <vector>

#include "platform/networking/morva_buffer.h"
#include "platform/networking/morva_err.h"

namespace Morva::Networking {

class AssetFile;
struct SendMessageOptions;

class Message {
 public:
  explicit Message(uint32_t typeId) : m_typeId(typeId) {}
  // Slot 1: the deleting destructor. Releases the attachments' files.
  virtual ~Message();
  // Slot 2: gives the message back; the library calls it for messages it owns.
  virtual void release() { delete this; }
  // Slot 3: appends the payload's bytes to `out`.
  virtual bool serializePayload(Err& error, Buffer& out) {
    (void)error;
    (void)out;
    return true;
  }
  // Slot 4: reads the payload; `failed` becomes 1 when it does not parse.
  virtual bool deserializePayload(Err& error, int& failed, Buffer& in) {
    (void)error;
    (void)failed;
    (void)in;
    return true;
  }
  // Slot 5: may refuse the send options (result false with a reason).
  virtual bool checkSendOptions(bool& result, Err& error, void* reserved, const SendMessageOptions& options) {
    (void)error;
    (void)reserved;
    (void)options;
    result = true;
    return true;
  }

  uint32_t typeId() const { return m_typeId; }
  // Senders set 3 (ordered delivery, the only mode of the pump).
  int sendMode = 0;
  // A received message's conversation: bit 62 set and the conversation in
  // the low 32 bits, or 0 outside any conversation.
  uint64_t conversationDescriptor = 0;

  // Hands the memory attachment's bytes over into `out`; false when the
  // message has no memory attachment of that id.
  bool getMemAttachment(uint32_t id, Buffer& out);
  // Takes the bytes of `data` as attachment `id`; false when the id is used.
  bool addMemAttachment(uint32_t id, Buffer& data);
  bool addMemAttachment(uint32_t id, const void* data, size_t size);
  // Sends `file` (one reference taken) as attachment `id` with its header
  // (a file's name, zero-terminated); `mode` 1 keeps the sender's
  // modification time at the receiver, 2 gives the arrival time. `offset`
  // and `length` (0: to the end) choose a part of the file.
  bool addFileAttachment(uint32_t id, AssetFile* file, int mode, const Buffer* header, uint64_t offset = 0,
                         uint64_t length = 0);
  // A received file attachment (the message keeps its reference), or null.
  AssetFile* getFileAttachment(uint32_t id) const;

  struct MemAttachment {
    uint32_t id;
    Buffer data;
  };
  struct FileAttachment {
    uint32_t id;
    AssetFile* file;
    int mode;
    Buffer header;
    uint64_t offset;
    uint64_t length;
  };
  std::vector<MemAttachment>& memAttachments() { return m_mem; }
  std::vector<FileAttachment>& fileAttachments() { return m_files; }
  size_t attachmentCount() const { return m_mem.size() + m_files.size(); }

 private:
  bool idUsed(uint32_t id) const;

  uint32_t m_typeId;
  std::vector<MemAttachment> m_mem;
  std::vector<FileAttachment> m_files;
};

}  // namespace Morva::Networking
