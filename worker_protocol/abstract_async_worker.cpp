#include "worker_protocol/abstract_async_worker.hpp"

#include <boost/intrusive_ptr.hpp>

namespace torv::worker_protocol {

void AbstractAsyncWorker::get_token(const id_handler& handler) {
  if (token_) return handler({}, token_);
  get_token_impl([self = boost::intrusive_ptr(this), handler](const auto& ec, const auto& token) {
    self->token_ = token;
    handler(ec, token);
  });
}

boost::optional<std::uint64_t> AbstractAsyncWorker::get_cached_context(
    const zu::ustring& name) const {
  if (last_found_ && last_found_->first == name) return last_found_->second.id;
  const auto found = contexts_.find(name);
  if (found == contexts_.end()) return boost::none;
  last_found_ = &*found;
  return found->second.id;
}

void AbstractAsyncWorker::create_context(const zu::ustring& name,
                                         const boost::optional<service::work_id_type>& work_id,
                                         const boost::any& data, const id_handler& handler) {
  create_context_impl(
      name, work_id,
      [self = boost::intrusive_ptr(this), name, data, handler](const auto& ec, const auto& id) {
        if (id) self->contexts_[name] = {*id, data};
        handler(ec, id);
      });
}

void AbstractAsyncWorker::destroy_context(std::uint64_t context,
                                          const util::completion_handler& handler) {
  destroy_context_impl(context, [self = boost::intrusive_ptr(this), context,
                                 handler](const auto& ec) {
    self->last_found_ = nullptr;
    std::erase_if(self->contexts_, [=](const auto& entry) { return entry.second.id == context; });
    handler(ec);
  });
}

}  // namespace torv::worker_protocol
