/*
 * Keeps a message's attachments in two lists that share one range of ids, and holds one reference
 * on each attached file until the message is destroyed.
 */
#include "platform/networking/message.h"

#include "platform/networking/asset_file.h"

namespace Morva::Networking {

Message::~Message() {
  for (FileAttachment& attachment : m_files)
    if (attachment.file) attachment.file->addRefCount(-1);
}

bool Message::idUsed(uint32_t id) const {
  for (const MemAttachment& a : m_mem)
    if (a.id == id) return true;
  for (const FileAttachment& a : m_files)
    if (a.id == id) return true;
  return false;
}

bool Message::getMemAttachment(uint32_t id, Buffer& out) {
  for (MemAttachment& a : m_mem) {
    if (a.id == id) {
      // The emptied entry stays listed, so a second call for this id still returns true but yields
      // no bytes.
      out.moveAssign(a.data);
      return true;
    }
  }
  return false;
}

bool Message::addMemAttachment(uint32_t id, Buffer& data) {
  if (idUsed(id)) return false;
  // A Buffer cannot be copied, so the entry goes in empty and then takes the caller's bytes.
  m_mem.push_back({id, Buffer()});
  m_mem.back().data.moveAssign(data);
  return true;
}

bool Message::addMemAttachment(uint32_t id, const void* data, size_t size) {
  Buffer buffer;
  return buffer.addData(data, size) && addMemAttachment(id, buffer);
}

bool Message::addFileAttachment(uint32_t id, AssetFile* file, int mode, const Buffer* header, uint64_t offset,
                                uint64_t length) {
  if (!file || idUsed(id) || (mode != 1 && mode != 2)) return false;
  file->addRefCount(1);
  m_files.push_back({id, file, mode, Buffer(), offset, length});
  if (header) {
    const size_t n = header->getLength();
    std::vector<uint8_t> bytes(n);
    // Copied instead of moved, which leaves the caller's header intact for further use.
    header->copyOut(bytes.data(), n);
    m_files.back().header.addData(bytes.data(), n);
  }
  return true;
}

AssetFile* Message::getFileAttachment(uint32_t id) const {
  for (const FileAttachment& a : m_files)
    if (a.id == id) return a.file;
  return nullptr;
}

}  // namespace Morva::Networking
