#include "worker_protocol/abstract_async_worker.hpp"

#include <cstring>

#include <boost/intrusive_ptr.hpp>

namespace torv::worker_protocol {
namespace {

/// As `==` does, though in blocks: the master names a context by the path of its component's
/// folder, which is long.
bool same_text(const zu::ustring& one, const zu::ustring& other) {
  return one.size() == other.size() &&
         std::memcmp(one.data(), other.data(), one.size() * sizeof(char16_t)) == 0;
}

}  // namespace

void AbstractAsyncWorker::get_token(const id_handler& handler) {
  if (token_) return handler({}, token_);
  get_token_impl([self = boost::intrusive_ptr(this), handler](const auto& ec, const auto& token) {
    self->token_ = token;
    handler(ec, token);
  });
}

boost::optional<std::uint64_t> AbstractAsyncWorker::get_cached_context(
    const zu::ustring& name) const {
  if (last_found_ && same_text(last_found_->first, name)) return last_found_->second.id;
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
