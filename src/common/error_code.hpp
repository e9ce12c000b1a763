#pragma once

#include <boost/system/error_code.hpp>

namespace torv::master {

/// The failures that the master itself detects. Their values are its exit codes, and their texts
/// reach clients, the start listener and the control channel: neither may change.
class error_code {
 public:
  using code = const boost::system::error_code&;

  static const boost::system::error_category& get_category();

  static code success() { return of<0>(); }
  static code process_exited_unexpectedly() { return of<1>(); }
  static code process_creation_error() { return of<2>(); }
  static code malformed_input() { return of<3>(); }
  static code internal_error() { return of<4>(); }
  static code worker_creation_error() { return of<5>(); }
  static code auto_deploy_update_failed() { return of<6>(); }
  static code address_in_use() { return of<7>(); }
  static code serial_not_found() { return of<8>(); }
  static code registration_terminated() { return of<9>(); }
  static code work_context_creation_error() { return of<10>(); }
  static code call_when_obsolete_failed() { return of<11>(); }
  static code send_request_to_worker_failed() { return of<12>(); }
  static code unsupported_component() { return of<13>(); }
  static code shutting_down() { return of<14>(); }
  static code resource_sick() { return of<15>(); }
  static code invalid_command_line_arguments() { return of<17>(); }
  static code worker_pool_unavailable() { return of<18>(); }

 private:
  template <int Value>
  static code of() {
    static const boost::system::error_code instance(Value, get_category());
    return instance;
  }
};

}  // namespace torv::master
