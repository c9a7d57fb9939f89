/*
 * Builds a key and a certificate signed with that same key, then writes both to one PEM file. The
 * fields and the extension are filled in before signing, since the signature covers them. If
 * signing or PEM encoding fails, nothing is written, while the objects stay with the class until
 * destruction.
 */
#include "tests/support/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>

#include "tests/support/file_io.h"

namespace fernhollow::test {

TestCertificate::TestCertificate(const std::filesystem::path& file) {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Starting a minute in the past keeps the certificate valid for a clock slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert_, san, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(san);
    if (X509_sign(cert_, key_, EVP_sha256()) == 0)
        return;

    // Through memory, so that the file is written the same way on every system.
    BIO* pem = BIO_new(BIO_s_mem());
    if (PEM_write_bio_PrivateKey(pem, key_, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
        PEM_write_bio_X509(pem, cert_) == 1) {
        char* bytes = nullptr;
        // The pointer refers to memory the BIO owns, so the bytes are copied out before BIO_free.
        const long size = BIO_get_mem_data(pem, &bytes);
        WriteFile(file, std::string(bytes, static_cast<std::size_t>(size)));
    }
    BIO_free(pem);
}

TestCertificate::~TestCertificate() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

}  // namespace fernhollow::test
