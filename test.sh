#!/usr/bin/env bash
# Installs what is needed, builds the Debug build with ASan and UBSan and runs every test.
# The recording engine's registry and recording tests (the concurrent stress test among
# them) run once more in a ThreadSanitizer build of just that test program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVR_TSAN=ON
cmake --build build/tsan --target re_recording_tests
echo "ThreadSanitizer: re_recording_tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/bin/re_recording_tests --gtest_brief=1

cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVR_SANITIZE=ON
cmake --build build/debug
cd build/debug
ctest --output-on-failure -j "$(nproc)" "$@"
