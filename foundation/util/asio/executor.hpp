#pragma once

#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace torv::util::asio {

using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;

/// Keeps the threads of an I/O service from returning for lack of work.
using work_guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

}  // namespace torv::util::asio
