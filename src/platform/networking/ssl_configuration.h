#pragma once
// The TLS settings of client sessions. The one option, 4, verifies the
// server's certificate chain against the system's trust store plus an
// optional CA file, and the certificate's name against the host the
// session connects to; there is no mode without verification.
#include <memory>
#include <string>

#include "platform/networking/morva_err.h"

struct ssl_ctx_st;

namespace Morva::Networking {

class ClientSSLConfiguration {
 public:
  static constexpr int kVerifyPeerAndHost = 4;

  // Null with -807 for another option or a CA file that does not load.
  static std::shared_ptr<ClientSSLConfiguration> New(Err& error, int option = kVerifyPeerAndHost,
                                                     const std::string& caFile = std::string());
  ~ClientSSLConfiguration();
  ClientSSLConfiguration(const ClientSSLConfiguration&) = delete;
  ClientSSLConfiguration& operator=(const ClientSSLConfiguration&) = delete;

  ssl_ctx_st* context() const { return m_context; }

 private:
  ClientSSLConfiguration() = default;
  ssl_ctx_st* m_context = nullptr;
};

// The text of OpenSSL's error queue (emptied), for an error record.
std::string takeTlsErrorText();

}  // namespace Morva::Networking
