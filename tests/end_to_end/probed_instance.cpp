/*
 * Adds a deployed probe archive to an instance and calls its functions over HTTP. The archive is
 * deployed on construction, before any start, and again whenever a test wants another version. A
 * held call occupies a worker for as long as its marker file exists: the function writes the
 * worker's process id there, and removing the file lets it return.
 */
#include "tests/end_to_end/probed_instance.hpp"

#include "tests/support/files.hpp"
#include "tests/support/probe/calls.hpp"
#include "tests/support/wait.hpp"

namespace torv::test {

namespace fs = std::filesystem;

void probed_instance::deploy(int version) const {
  // Copied under another name first: a rename within one file system is atomic, so the master
  // never finds half an archive in the folder.
  fs::copy_file(probe_archive(version), path("next.zpk"));
  fs::rename(path("next.zpk"), path("auto_deploy/probe.zpk"));
}

void probed_instance::start_with_workers(int count, arguments options) {
  // Placed in front, so that the test's own options come later.
  options.insert(options.begin(),
                 {"--vtx-root", native_runtime(), "--num-workers", std::to_string(count)});
  start(options);
}

std::string probed_instance::call(const std::string& function, const std::string& text,
                                  const std::string& component) const {
  const std::string request = post_request('/' + component + '/' + function, params_with(text));
  return answer_in(http_client(port()).call(request));
}

std::vector<std::string> probed_instance::deploy_directories() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path(".zeb_deployed"))) {
    const std::string name = entry.path().filename();
    if (name.starts_with("probe_")) names.push_back(name);
  }
  return names;
}

std::string answer_in(const http_reply& reply) {
  return reply.status == 200 ? text_in(reply.body) : reply.summary();
}

held_call::held_call(const instance& server, const std::string& name)
    : marker_(server.path(name)), client_(server.port()) {
  client_.send(post_request("/probe/hold", params_with(marker_)));
  if (!eventually([this] { return !read_file(marker_).empty(); })) {
    throw std::runtime_error("no worker has taken the call:\n" + server.log());
  }
}

pid_t held_call::worker() const { return std::stoi(read_file(marker_)); }

std::string held_call::release() {
  // Must precede the receive, which would otherwise wait for an answer that can't come.
  fs::remove(marker_);
  return answer_in(client_.receive());
}

}  // namespace torv::test
