#pragma once

#include <string>

namespace velmora::test_support {

// A throw-away certificate authority and a server certificate it signed for 127.0.0.1 and
// localhost, all PEM. The built-in roots never trust it.
struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// Made once per test program (key generation is the slow part) and shared.
const TestCertificates& test_certificates();

}  // namespace velmora::test_support
