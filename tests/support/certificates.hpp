#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace torv::test {

/// A certificate and its key, as PEM files.
struct identity {
  std::filesystem::path cert;
  std::filesystem::path key;
};

struct certificate_options {
  bool expired = false;
  /// Encrypts the key.
  std::string passphrase;
};

/// A fresh self-signed authority. Its files, and those that it issues, go into `folder`.
class certificate_authority {
 public:
  explicit certificate_authority(const std::filesystem::path& folder,
                                 const std::string& name = "authority");
  ~certificate_authority();

  /// For a client, or for a server on localhost. An empty name leaves the common name out.
  identity issue(const std::string& common_name, const certificate_options& options = {});

  std::filesystem::path cert() const;
  /// Writes the authority's revocation list.
  std::filesystem::path revoke(const std::vector<identity>& revoked) const;

 private:
  struct state;
  const std::unique_ptr<state> state_;
};

}  // namespace torv::test
