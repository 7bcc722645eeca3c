#!/usr/bin/env bash
# Installs what is needed, builds everything (Release) and runs a storage
# server on loopback: Apache in front of the recording engine, under a fresh
# DAZ_ROOT, with one administrator login made for this run. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNVR_BUILD_TESTS=OFF
cmake --build build/release

bin="$PWD/build/release/bin"
http_port="${NVR_HTTPD_PORT:-8080}"
re_port="${NVR_RE_PORT:-9080}"
user="${NVR_RUN_USER:-admin}"

DAZ_ROOT="$(mktemp -d "${TMPDIR:-/tmp}/nvr-daz-XXXXXX")"
export DAZ_ROOT
export HALVI_REGISTRY="$DAZ_ROOT/registry"
mkdir -p "$DAZ_ROOT/conf" "$DAZ_ROOT/logs" "$DAZ_ROOT/drives" "$DAZ_ROOT/disk-d"
# One recording drive, D:, inside the data folder.
ln -s "$DAZ_ROOT/disk-d" "$DAZ_ROOT/drives/D"
if [ "$(id -u)" -eq 0 ]; then
    # Apache's workers never run as root: they need to reach the users files.
    export NVR_HTTPD_USER="${NVR_HTTPD_USER:-nobody}"
    chmod 0755 "$DAZ_ROOT"
fi

# A random password, handed to the users-file tool on its standard input and
# shown once below; it is never written to a log or to the command line.
password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)"
printf '%s\n' "$password" | "$bin/nvr_userfile" set "$user" --admin >/dev/null

engine_pid=""
cleanup() {
    trap - EXIT INT TERM
    deploy/nvr-apache.sh stop --daz-root "$DAZ_ROOT" >/dev/null 2>&1 || true
    if [ -n "$engine_pid" ] && kill -0 "$engine_pid" 2>/dev/null; then
        kill -TERM "$engine_pid" 2>/dev/null || true
        wait "$engine_pid" 2>/dev/null || true
    fi
    echo "Stopped. Data folder kept: $DAZ_ROOT"
}
trap cleanup EXIT INT TERM

RE_FCGI_LISTEN="127.0.0.1:$re_port" "$bin/CaptureDaemon" -r &
engine_pid=$!
deploy/nvr-apache.sh start --daz-root "$DAZ_ROOT" --port "$http_port" --re-port "$re_port" >/dev/null

cat <<MSG

Storage server running on loopback (data folder $DAZ_ROOT):
  address  http://127.0.0.1:$http_port/pelorin-nvr/
  login    $user
  password $password   (shown only now)

Try: curl --digest -u $user -H 'zd90-client: Viewer' -H 'zd90-client-version: 2.0mn' \\
       -H 'zd90-rap-version: 1.0' http://127.0.0.1:$http_port/pelorin-nvr/nvr_ping.fcgi
Ctrl-C stops Apache and the recording engine.
MSG
wait "$engine_pid" || true
