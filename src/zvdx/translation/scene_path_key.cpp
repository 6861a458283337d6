/*
 * Builds a scene key by splitting the path, digesting the folder part through OpenSSL and
 * appending the file name unhashed, so the folder's share has a fixed length however deep it lies.
 */
#include "zvdx/translation/scene_path_key.h"

#include <openssl/evp.h>

#include <string>

#include "utils/core/paths.h"

namespace zvdx {

ZUtils::CharString makeScenePathKey(const char* path) {
  const ZUtils::CharString folder = ZUtils::getDirectoryName(path);
  const ZUtils::CharString name = ZUtils::getFileName(path);
  const char* text = folder.ptr() ? folder.ptr() : "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(context, text, folder.length() > 0 ? size_t(folder.length()) : 0) == 1 &&
                  EVP_DigestFinal_ex(context, digest, &length) == 1;
  // Freed before the result is tested, so the failure return leaks nothing. EVP_MD_CTX_free
  // accepts the null of a failed allocation.
  EVP_MD_CTX_free(context);
  if (!ok) return ZUtils::CharString();
  static const char hex[] = "0123456789abcdef";
  std::string key;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first: byte 0xa7 becomes "a7".
    key += hex[digest[i] >> 4];
    key += hex[digest[i] & 15];
  }
  key += '_';
  if (name.ptr()) key += name.ptr();
  return ZUtils::CharString(key.c_str());
}

}  // namespace zvdx
