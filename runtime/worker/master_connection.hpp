#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/zu/file_descriptor.hpp"

namespace torv::runtime {

/// The worker's blocking socket to the master. It is read as a stream buffer, whose end is the
/// master's closing or death. One thread reads and sends; any other may wait for the end.
class master_connection : public std::streambuf {
 public:
  /// Throws `boost::system::system_error` when nobody listens at `endpoint`.
  explicit master_connection(const std::string& endpoint);

  bool at_end() { return sgetc() == traits_type::eof(); }

  /// Says that at least `count` more bytes will be read. If those are many and none is at hand, it
  /// lets them gather for a moment.
  void expect(std::uint64_t count);

  /// Takes between 1 and `most` bytes, which stay valid until the next read. Throws at the end.
  std::string_view take_some(std::size_t most);

  /// Throws `boost::system::system_error` when the master has gone.
  void send(std::string_view bytes);

  /// A second handle for `wait_for_hang_up`, which may outlive this object.
  zu::file_descriptor duplicate_socket() const;
  /// Blocks, without reading, until the master has closed its end.
  static void wait_for_hang_up(const zu::file_descriptor& socket);

 private:
  int_type underflow() override;

  zu::file_descriptor socket_;
  std::vector<char> input_;
};

}  // namespace torv::runtime
