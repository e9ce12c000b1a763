#include "tests/support/certificates.hpp"

#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace torv::test {
namespace {

constexpr long day = 24 * 60 * 60;

template <class T>
std::shared_ptr<T> own(T* object, auto free) {
  if (!object) throw std::runtime_error("OpenSSL failed to make a test certificate");
  return {object, free};
}

std::shared_ptr<BIO> open(const std::filesystem::path& path, const char* mode) {
  return own(BIO_new_file(path.c_str(), mode), BIO_free);
}

std::shared_ptr<ASN1_TIME> from_now(long seconds) {
  return own(X509_gmtime_adj(nullptr, seconds), ASN1_TIME_free);
}

void add_name(X509* cert, const char* field, const std::string& value) {
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), field, V_ASN1_UTF8STRING,
                             reinterpret_cast<const unsigned char*>(value.data()),
                             static_cast<int>(value.size()), -1, 0);
}

void add_extension(X509* cert, int nid, const char* value) {
  const auto extension =
      own(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value), X509_EXTENSION_free);
  X509_add_ext(cert, extension.get(), -1);
}

/// A new key, and a certificate for it that has yet to be signed.
struct key_pair {
  key_pair(const std::string& common_name, long serial, bool expired) {
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_set1_notBefore(cert.get(), from_now(-2 * day).get());
    X509_set1_notAfter(cert.get(), from_now(expired ? -day : day).get());
    X509_set_pubkey(cert.get(), key.get());
    add_name(cert.get(), "O", "Tests");
    if (!common_name.empty()) add_name(cert.get(), "CN", common_name);
  }

  void sign_and_write(const key_pair& issuer, const std::filesystem::path& path) const {
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer.cert.get()));
    X509_sign(cert.get(), issuer.key.get(), EVP_sha256());
    PEM_write_bio_X509(open(path, "w").get(), cert.get());
  }

  const std::shared_ptr<EVP_PKEY> key = own(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const std::shared_ptr<X509> cert = own(X509_new(), X509_free);
};

}  // namespace

struct certificate_authority::state {
  std::string stem;  // of all its files
  key_pair root;
  long last_serial = 1;
};

certificate_authority::certificate_authority(const std::filesystem::path& folder,
                                             const std::string& name)
    : state_(new state{folder / name, {name, 1, false}}) {
  std::filesystem::create_directories(folder);
  add_extension(state_->root.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  state_->root.sign_and_write(state_->root, cert());
}

certificate_authority::~certificate_authority() = default;

std::filesystem::path certificate_authority::cert() const { return state_->stem + ".pem"; }

identity certificate_authority::issue(const std::string& common_name,
                                      const certificate_options& options) {
  const key_pair subject(common_name, ++state_->last_serial, options.expired);
  const std::string stem = state_->stem + "-" + std::to_string(state_->last_serial);
  identity files{stem + ".pem", stem + ".key"};
  add_extension(subject.cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  subject.sign_and_write(state_->root, files.cert);

  const std::string& passphrase = options.passphrase;
  PEM_write_bio_PKCS8PrivateKey(open(files.key, "w").get(), subject.key.get(),
                                passphrase.empty() ? nullptr : EVP_aes_128_cbc(), passphrase.data(),
                                static_cast<int>(passphrase.size()), nullptr, nullptr);
  return files;
}

std::filesystem::path certificate_authority::revoke(const std::vector<identity>& revoked) const {
  const auto list = own(X509_CRL_new(), X509_CRL_free);
  X509_CRL_set_issuer_name(list.get(), X509_get_subject_name(state_->root.cert.get()));
  X509_CRL_set1_lastUpdate(list.get(), from_now(-day).get());
  X509_CRL_set1_nextUpdate(list.get(), from_now(day).get());
  for (const identity& files : revoked) {
    const auto cert =
        own(PEM_read_bio_X509(open(files.cert, "r").get(), nullptr, nullptr, nullptr), X509_free);
    X509_REVOKED* const entry = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(cert.get()));
    X509_REVOKED_set_revocationDate(entry, from_now(-day).get());
    X509_CRL_add0_revoked(list.get(), entry);
  }
  X509_CRL_sign(list.get(), state_->root.key.get(), EVP_sha256());

  std::filesystem::path path = state_->stem + ".crl";
  PEM_write_bio_X509_CRL(open(path, "w").get(), list.get());
  return path;
}

}  // namespace torv::test
