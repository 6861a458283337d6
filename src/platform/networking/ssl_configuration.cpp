/*
 * Builds the OpenSSL client context for TLS sessions and turns OpenSSL's error queue into text.
 * New hands the context out only once the required steps have worked; on a failure the half-built
 * object goes out of scope and its destructor frees whatever was made.
 */
#include "platform/networking/ssl_configuration.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/networking/library_start.h"

namespace Morva::Networking {

std::string takeTlsErrorText() {
  std::string text;
  // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, so nothing
  // queued gives an empty string.
  while (unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

std::shared_ptr<ClientSSLConfiguration> ClientSSLConfiguration::New(Err& error, int option,
                                                                    const std::string& caFile) {
  startEventAndTlsLibraries();
  if (option != kVerifyPeerAndHost) {
    MORVA_ERR(error, Err::kTls, "unknown TLS option %d", option);
    return nullptr;
  }
  std::shared_ptr<ClientSSLConfiguration> config(new ClientSSLConfiguration());
  ERR_clear_error();
  config->m_context = SSL_CTX_new(TLS_client_method());
  if (!config->m_context) {
    MORVA_ERR(error, Err::kTls, "cannot make a TLS context: %s", takeTlsErrorText().c_str());
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(config->m_context, TLS1_2_VERSION);
  // This checks the chain only. The name check needs a host, which is not known here.
  SSL_CTX_set_verify(config->m_context, SSL_VERIFY_PEER, nullptr);
  // The system store may be missing on a bare machine; the CA file then
  // stands alone.
  SSL_CTX_set_default_verify_paths(config->m_context);
  // Drops what a missing system store queued, so that it cannot show up in the CA file's error
  // text.
  ERR_clear_error();
  if (!caFile.empty() && SSL_CTX_load_verify_locations(config->m_context, caFile.c_str(), nullptr) != 1) {
    MORVA_ERR(error, Err::kTls, "cannot load the CA file \"%s\": %s", caFile.c_str(), takeTlsErrorText().c_str());
    return nullptr;
  }
  return config;
}

ClientSSLConfiguration::~ClientSSLConfiguration() {
  if (m_context) SSL_CTX_free(m_context);
}

}  // namespace Morva::Networking
