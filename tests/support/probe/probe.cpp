// A component whose functions show what goes on in a worker, or misbehave. Each takes at most one
// text and returns one.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>
#include <zeb/function.hpp>

namespace {

zeb::function on_text(std::function<std::string(const std::string&)> body) {
  return [body](const zeb::Params& params, zeb::Result& result) {
    const std::string input =
        params.rhs().empty() ? "" : params.rhs(0).GetExtension(zeb::Array::uint8).elements();
    zeb::Array& output = *result.add_lhs();
    output.set_type(zeb::Array::UINT8);
    output.MutableExtension(zeb::Array::uint8)->set_elements(body(input));
  };
}

std::string print(const std::string& text) {
  std::cout << "out: " << text << '\n';
  std::cerr << "err: " << text << '\n';
  return "";
}

/// Creates the file, and returns when somebody has removed it.
std::string hold(const std::string& path) {
  std::ofstream(path) << ::getpid();
  while (std::filesystem::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return "released";
}

std::string grow(const std::string& mebibytes) {
  static std::vector<std::string> ballast;
  ballast.emplace_back(std::stoul(mebibytes) << 20, 'x');
  return std::to_string(::getpid());
}

std::string crash(const std::string&) {
  const rlimit no_core_file{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core_file);
  std::signal(SIGSEGV, SIG_DFL);  // not a sanitizer's, which would write a report
  std::raise(SIGSEGV);
  return "";
}

}  // namespace

ZEB_FUNCTIONS({"echo", on_text([](const auto& text) { return text; })},
              {"version", on_text([](const auto&) { return PROBE_VERSION; })},
              {"pid", on_text([](const auto&) { return std::to_string(::getpid()); })},
              {"worker",
               on_text([](const auto&) { return std::filesystem::canonical("/proc/self/exe"); })},
              {"throw",
               on_text([](const auto& text) -> std::string { throw std::runtime_error(text); })},
              {"print", on_text(print)}, {"hold", on_text(hold)}, {"grow", on_text(grow)},
              {"crash", on_text(crash)},
              {"incomplete", [](const zeb::Params&, zeb::Result& result) { result.add_lhs(); }})
