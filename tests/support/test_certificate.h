// A self-signed certificate for 127.0.0.1 made with OpenSSL for a test.
#pragma once

#include <openssl/x509.h>

#include <filesystem>

namespace fernhollow::test {

// An EC (P-256) key and a certificate for 127.0.0.1 (common name and IP address), valid
// for an hour, written as one PEM file (key, then certificate) as CivetWeb takes it. The
// file is missing when it could not be made.
class TestCertificate {
  public:
    explicit TestCertificate(const std::filesystem::path& file);
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    X509* Certificate() const { return cert_; }

  private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
};

}  // namespace fernhollow::test
