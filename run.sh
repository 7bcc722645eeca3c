#!/usr/bin/env bash
# Installs what is needed, builds everything (Release) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNVR_BUILD_TESTS=OFF
cmake --build build/release
cat <<MSG

Built into build/release/bin.
A storage server is not yet runnable as a whole: the engines are still to come.
Until then, what stands:
  deploy/nvr-apache.sh start|stop   Apache in front of the FastCGI ports (see deploy/README.md)
MSG
