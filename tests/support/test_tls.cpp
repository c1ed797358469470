/*
 * Creates a small certificate chain in memory with OpenSSL and offers it in two forms: PEM files
 * on disk and a ready server context. The constructor does the work in a fixed order, because the
 * server certificate takes its issuer name and key identifier from the authority's certificate and
 * is signed with the authority's key. The helpers report a failed step through one function that
 * throws, so no half-built instance can be handed out.
 */
#include "support/test_tls.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "base/unique_handle.hpp"

namespace fennex::test {
namespace {

using Key = base::UniqueHandle<EVP_PKEY, EVP_PKEY_free>;
using Certificate = base::UniqueHandle<X509, X509_free>;

// Takes the oldest entry off OpenSSL's per-thread error queue, so call it straight after the
// failing step.
[[noreturn]] void fail(std::string_view what) {
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  throw std::runtime_error("test TLS: " + std::string(what) + ": " + reason);
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// Values such as "hash" and "keyid:always" are computed from the certificates in the context, so
// the subject's public key must be set before this is called.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  // X509_add_ext stores a copy, so this handle still owns and frees its own extension; -1 appends
  // it after the existing ones.
  const base::UniqueHandle<X509_EXTENSION, X509_EXTENSION_free> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) fail("extension");
}

// A certificate for `subjectKey` named `commonName`, signed by `issuerKey` (self-signed when the
// issuer certificate is null).
Certificate makeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer,
                            EVP_PKEY* issuerKey, long serial, bool authority) {
  Certificate certificate(X509_new());
  if (!certificate) fail("certificate");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Validity starts an hour in the past, so a clock running slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600);
  X509_set_pubkey(certificate.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Fennex tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate signs itself, so its own subject becomes the issuer name;
  // the subject must therefore be complete by now.
  X509* signer = issuer ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  if (authority) {
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid:always" copies this identifier from its issuer and fails if
    // it is absent.
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    // A client that connects by address matches the IP entry, not the DNS one, so both are needed.
    addExtension(certificate.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field set above; the result is the
  // signature's length, with 0 for failure.
  if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) == 0) fail("signing");
  return certificate;
}

// Writes the certificate when there is one, otherwise the key, which goes out unencrypted because
// no cipher is given.
void writePem(const std::string& path, X509* certificate, EVP_PKEY* key) {
  const base::UniqueHandle<BIO, BIO_free> file(BIO_new_file(path.c_str(), "w"));
  if (!file) fail("opening " + path);
  const bool written = certificate ? PEM_write_bio_X509(file.get(), certificate) == 1
                                   : PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0,
                                                              nullptr, nullptr) == 1;
  if (!written) fail("writing " + path);
}

}  // namespace

// If the constructor throws, the static stays uninitialised and the next call tries again.
const TestTls& TestTls::instance() {
  static const TestTls tls;
  return tls;
}

TestTls::TestTls() {
  caFile_ = (folder_.path() / "ca.pem").string();
  certificateFile_ = (folder_.path() / "server.pem").string();
  keyFile_ = (folder_.path() / "server-key.pem").string();

  const Key authorityKey = makeKey();
  const Certificate authority = makeCertificate(authorityKey.get(), "Fennex throw-away test CA",
                                                nullptr, authorityKey.get(), 1, true);
  const Key serverKey = makeKey();
  const Certificate server =
      makeCertificate(serverKey.get(), "localhost", authority.get(), authorityKey.get(), 2, false);
  writePem(caFile_, authority.get(), nullptr);
  writePem(certificateFile_, server.get(), nullptr);
  writePem(keyFile_, nullptr, serverKey.get());

  serverContext_.reset(SSL_CTX_new(TLS_server_method()));
  if (!serverContext_) fail("server context");
  // The context takes its own references to the certificate and key, so it outlives the local
  // handles.
  if (SSL_CTX_use_certificate(serverContext_.get(), server.get()) != 1 ||
      SSL_CTX_use_PrivateKey(serverContext_.get(), serverKey.get()) != 1 ||
      SSL_CTX_check_private_key(serverContext_.get()) != 1) {
    fail("server certificate");
  }
}

// Defined here so that the header needs only OpenSSL's forward declarations.
void TestTls::ContextDeleter::operator()(SSL_CTX* context) const {
  SSL_CTX_free(context);
}

}  // namespace fennex::test
