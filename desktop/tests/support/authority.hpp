#pragma once
// A certificate authority made at test time, and a server certificate for 127.0.0.1 signed by it, so
// https peers on the loopback can be trusted through the client's test-only authority setting.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <httplib.h>

namespace velkaris::testing {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr);
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

inline Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
                      const char* alt_name = "IP:127.0.0.1") {
  Cert cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, alt_name);
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

// A fresh authority, its PEM file in `dir`, and a server certificate for 127.0.0.1 signed by it.
struct TestAuthority {
  explicit TestAuthority(const std::filesystem::path& dir)
      : ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free),
        server_key(EVP_EC_gen("P-256"), &EVP_PKEY_free),
        ca(make_cert(ca_key.get(), "Velkaris test authority", nullptr, ca_key.get(), 1)),
        server(make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2)),
        file(dir / "ca.pem") {
    std::FILE* out = std::fopen(file.c_str(), "w");
    PEM_write_X509(out, ca.get());
    std::fclose(out);
  }

  std::unique_ptr<httplib::Server> tls_server() const {
    return std::make_unique<httplib::SSLServer>(server.get(), server_key.get());
  }

  // A server whose certificate, signed by this authority, names another host (`alt_name`, in the
  // subject-alternative-name form "DNS:host" or "IP:address") instead of 127.0.0.1.
  std::unique_ptr<httplib::Server> tls_server_for(const char* alt_name) const {
    Cert other = make_cert(server_key.get(), alt_name, ca.get(), ca_key.get(), 3, alt_name);
    return std::make_unique<httplib::SSLServer>(other.get(), server_key.get());
  }

  Key ca_key, server_key;
  Cert ca, server;
  std::filesystem::path file;
};

}  // namespace velkaris::testing
