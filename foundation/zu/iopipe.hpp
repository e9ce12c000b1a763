#pragma once

#include <array>
#include <istream>

#include "foundation/zu/file_descriptor.hpp"

namespace zu::process {

/// A pipe as a stream. One end goes to a child process (see `pipe_to` and `pipe_from`), and the
/// stream reads or writes the other. Writes are not buffered; an error makes the stream bad.
class iopipe : public std::iostream {
 public:
  iopipe();

  file_descriptor take_read_end() { return std::move(buffer_.read_end); }
  file_descriptor take_write_end() { return std::move(buffer_.write_end); }

  /// Closes the ends still held, so that a reading child sees the end of its input.
  void close();

 private:
  struct pipe_buffer : std::streambuf {
    int_type underflow() override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;

    file_descriptor read_end;
    file_descriptor write_end;
    std::array<char, 4096> input;
  };

  pipe_buffer buffer_;
};

}  // namespace zu::process
