#pragma once

#include <cstdint>
#include <functional>

#include "platform/vtx_install/zpk.hpp"

namespace torv::vtx_install {

/// Walks the central directory of a zip header by header, exactly where libarchive's zip reader
/// will walk it, and gives the number of its entries. Refuses, with a `std::runtime_error`, a
/// directory of more than `max_entries` at the first header past them, and as damaged any zip
/// whose end records disagree with the directory that it holds, which is where the reader and this
/// walk could part. It reads through a buffer of fixed size, skipping names, extras and comments,
/// and calls `now_and_then` every so often, which may throw to give up.
///
/// It keeps out a directory larger than the limit, whatever the end records claim: the reader would
/// take an allocation for each of its headers. It vouches for the directory alone; each entry's own
/// header is the reader's to check against it. A file written between the walk and the reading may
/// hold another directory, which is why a deployment refuses a file that changed meanwhile.
std::uint64_t count_zip_entries(
    const zpk_source& source, std::uint64_t max_entries,
    const std::function<void()>& now_and_then = [] {});

}  // namespace torv::vtx_install
