// What the peers serve: a FastCGI program that returns the body. It listens on standard input.

#include <cstdlib>
#include <vector>

#include <fcgiapp.h>

int main() {
  FCGX_Request request;
  if (FCGX_Init() != 0 || FCGX_InitRequest(&request, 0, 0) != 0) return EXIT_FAILURE;

  std::vector<char> body;
  while (FCGX_Accept_r(&request) == 0) {
    const char* const announced = FCGX_GetParam("CONTENT_LENGTH", request.envp);
    body.resize(announced ? std::strtoul(announced, nullptr, 10) : 0);
    const int length = FCGX_GetStr(body.data(), static_cast<int>(body.size()), request.in);
    FCGX_FPrintF(request.out, "Content-Length: %d\r\n\r\n", length);
    FCGX_PutStr(body.data(), length, request.out);
  }
}
