#!/usr/bin/env bash
# Installs what is needed, builds the Debug build with ASan and UBSan and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVR_SANITIZE=ON
cmake --build build/debug
cd build/debug
ctest --output-on-failure -j "$(nproc)" "$@"
