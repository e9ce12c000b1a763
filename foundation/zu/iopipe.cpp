#include "foundation/zu/iopipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/zu/diag.hpp"

namespace zu::process {

iopipe::iopipe() : std::iostream(nullptr) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) diag::throw_errno("cannot create a pipe");
  buffer_.read_end = file_descriptor(ends[0]);
  buffer_.write_end = file_descriptor(ends[1]);
  rdbuf(&buffer_);
}

void iopipe::close() {
  buffer_.read_end.close();
  buffer_.write_end.close();
}

iopipe::int_type iopipe::pipe_buffer::underflow() {
  const std::size_t count = read_end.read_some(input.data(), input.size());
  setg(input.data(), input.data(), input.data() + count);
  return count == 0 ? traits_type::eof() : traits_type::to_int_type(input.front());
}

iopipe::int_type iopipe::pipe_buffer::overflow(int_type c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  xsputn(&byte, 1);
  return c;
}

std::streamsize iopipe::pipe_buffer::xsputn(const char* data, std::streamsize size) {
  write_end.write_all({data, static_cast<std::size_t>(size)});
  return size;
}

}  // namespace zu::process
