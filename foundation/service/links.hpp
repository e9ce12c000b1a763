#pragma once

#include "foundation/service/startable.hpp"

// A link makes one startable of two. It has started when both have and stopped when both have, and
// reports the first error, else success. When one member stops by itself, the link stops the other.
// When one fails to start, the link stops the other before it reports the failure. A link with an
// empty operand is the other operand.

namespace torv::service {

/// Starts `first` and then `second`; stops `second` and then `first`.
startable_ptr serial_link(const startable_ptr& first, const startable_ptr& second);

/// Starts both at once, and stops both at once.
startable_ptr parallel_link(const startable_ptr& first, const startable_ptr& second);

}  // namespace torv::service
