#pragma once

#include <string>
#include <vector>

#include "tests/end_to_end/instance.hpp"
#include "tests/support/http_client.hpp"

namespace torv::test {

/// An instance that serves the probe component from real worker processes.
class probed_instance : public instance {
 public:
  probed_instance() { deploy(1); }

  /// Puts that version into the auto-deploy folder, all at once.
  void deploy(int version) const;

  /// With the native runtime.
  void start_with_workers(int count, arguments options = {});

  /// Calls a function on a connection of its own; see `answer_in`.
  std::string call(const std::string& function, const std::string& text = "",
                   const std::string& component = "probe") const;

  /// The names in the extraction root that belong to the probe.
  std::vector<std::string> deploy_directories() const;
};

/// The text that a call has returned, or else its status and reason.
std::string answer_in(const http_reply& reply);

/// A call that occupies its worker until it is released, or destroyed.
class held_call {
 public:
  /// Returns when the function runs.
  explicit held_call(const instance& server, const std::string& name = "held");
  ~held_call() { std::filesystem::remove(marker_); }

  pid_t worker() const;
  std::string release();

 private:
  const std::filesystem::path marker_;
  http_client client_;
};

}  // namespace torv::test
