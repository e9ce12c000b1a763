#pragma once

#include <cstdint>
#include <unordered_map>

#include "worker_protocol/async_worker.hpp"

namespace torv::worker_protocol {

/// The base of every worker: it remembers the token and the contexts, so that each is asked for
/// once.
class AbstractAsyncWorker : public AsyncWorker {
 public:
  void get_token(const id_handler& handler) final;
  boost::optional<std::uint64_t> get_cached_token() const final { return token_; }

  boost::optional<std::uint64_t> get_cached_context(const zu::ustring& name) const final;
  void create_context(const zu::ustring& name,
                      const boost::optional<service::work_id_type>& work_id, const boost::any& data,
                      const id_handler& handler) final;
  void destroy_context(std::uint64_t context, const util::completion_handler& handler) final;

 protected:
  virtual void get_token_impl(const id_handler& handler) = 0;
  virtual void create_context_impl(const zu::ustring& name,
                                   const boost::optional<service::work_id_type>& work_id,
                                   const id_handler& handler) = 0;
  virtual void destroy_context_impl(std::uint64_t context,
                                    const util::completion_handler& handler) = 0;

 private:
  struct cached_context {
    std::uint64_t id;
    boost::any data;
  };

  using context_table = std::unordered_map<zu::ustring, cached_context>;

  boost::optional<std::uint64_t> token_;
  context_table contexts_;
  /// The entry found last, since a worker serves one component mostly: comparing its name costs
  /// less than hashing the one asked for. Null once that entry is gone; insertions keep it valid.
  mutable const context_table::value_type* last_found_ = nullptr;
};

}  // namespace torv::worker_protocol
