# shellcheck shell=bash disable=SC2034
# The Debian packages that the scripts need, and how they get them. Sourced, not run.

server_packages=(
  g++ cmake ninja-build
  libboost1.81-dev libboost-json1.81-dev libboost-log1.81-dev
  libssl-dev libprotobuf-dev protobuf-compiler libtbb-dev libarchive-dev libpugixml-dev
)
test_packages=(libgtest-dev libgmock-dev)
bench_packages=(python3 wrk nginx-light haproxy libfcgi-dev linux-perf valgrind)

# Installs those of the given packages that are missing, through sudo unless we are root.
install_packages() {
  local package missing=() as_root=()
  for package in "$@"; do
    [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  echo "Installing ${missing[*]}"
  ((EUID == 0)) || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
