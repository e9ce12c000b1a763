/*
 * Joins two batches of updates list by list, each in time order, and keeps only the span that both
 * batches cover.
 */
#include "src/request_broker/async_requests.hpp"

#include <algorithm>

namespace torv::master::request_broker {
namespace {

template <class Entries>
void merge_until(long end, Entries source, Entries& target) {
  const auto by_time = [](const auto& a, const auto& b) { return a.first < b.first; };
  // `source` is a copy, so this leaves the caller's batch as it was. The merge below needs both
  // halves in order, and at equal times puts the target's entries first.
  std::stable_sort(source.begin(), source.end(), by_time);
  const auto added = target.insert(target.end(), source.begin(), source.end());
  std::inplace_merge(target.begin(), added, target.end(), by_time);
  std::erase_if(target, [end](const auto& entry) { return entry.first > end; });
}

}  // namespace

void AsyncRequestUpdates::merge(const AsyncRequestUpdates& source, AsyncRequestUpdates& target) {
  // With times 10 and 7, an entry at 7 stays and one at 8 goes, whichever batch held it.
  const long end = std::min(source.current_time(), target.current_time());
  target.current_time(end);
  merge_until(end, source.updated(), target.updated());
  merge_until(end, source.deleted(), target.deleted());
  merge_until(end, source.unsubscribed(), target.unsubscribed());
}

}  // namespace torv::master::request_broker
