# shellcheck shell=bash
# What every script starts with. Sourced, not run; leaves the repository's root as the current
# directory.

set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source scripts/lib/packages.sh

# A compiler takes about 1 GiB, so memory limits the jobs as well as the cores do.
default_jobs() {
  local cores gib
  cores=$(nproc)
  gib=$(awk '/^MemTotal/ { print int($2 / 1048576) }' /proc/meminfo)
  echo $((gib < 1 ? 1 : gib < cores ? gib : cores))
}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(default_jobs)}

# configure PRESET [CMAKE_OPTION...]. Warnings are errors where CI is set.
configure() {
  cmake --preset "$1" --log-level=WARNING -DZEB_WERROR="${CI:-OFF}" "${@:2}" >/dev/null
}

# build PRESET [TARGET...]
build() {
  cmake --build "build/$1" --parallel "$jobs" ${2:+--target "${@:2}"}
}
