#!/usr/bin/env bash
# Installs the Debian packages a task needs. Idempotent: packages already
# present are left as they are.
#
#   scripts/install-deps.sh build   building and running: the demo, the
#                                   programs and the .deb (build-essential
#                                   brings dpkg-dev, which cpack uses)
#   scripts/install-deps.sh test    the above, and what the tests need:
#                                   GoogleTest, Google Benchmark, Chromium
#                                   for the report's page, clang 16 and its
#                                   runtime for the fuzz targets, and
#                                   Slurm, munge and sqlite3 for the sweep
#                                   tests' one-node cluster and store, and
#                                   lld, which links the many test programs
#                                   faster than the default linker
#
# With no argument it installs the test set, as it always has.
set -euo pipefail
build_packages=(
  build-essential cmake ninja-build
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libpng-dev zlib1g-dev libsqlite3-dev
  python3
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  chromium
  slurm-wlm munge sqlite3
  lld
)
case ${1:-test} in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [build|test]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
