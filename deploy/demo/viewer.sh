#!/usr/bin/env bash
# Starts the viewer, OperatorConsole, logged in to the demo storage server of
# ./run.sh as its operator (or its administrator): the login comes from the
# demo's credentials file and goes to the program as "-h= -p= -u= -pw=", the
# way its command line takes a login; the program shows "****" for the
# password in its log and overwrites it in its arguments at once. The viewer
# keeps its own files (settings, caches, logs) beside the demo's data folder.
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: viewer.sh [--daz-root DIR] [--port N] [--bin-dir DIR] [--viewer-root DIR] [--admin]
                 [-- OPTION...]

  --daz-root DIR      the demo server's data folder      [NVR_DEMO_ROOT] build/demo/daz
  --port N            Apache's port on 127.0.0.1         [NVR_HTTPD_PORT]
                      (default: the server's, from <DAZ_ROOT>/run/nvr-server.conf, else 8080)
  --bin-dir DIR       where OperatorConsole is           [NVR_BIN_DIR]
                      (default: the server's programs, from <DAZ_ROOT>/run/nvr-server.conf)
  --viewer-root DIR   the viewer's own files             [HALVI_VIEWER_ROOT]
                      (default: "viewer" beside the data folder)
  --admin             log in as the administrator instead of the operator
  -- OPTION...        more options for OperatorConsole (-l=4, -nosplash=1, -winsize_w=...)

The login comes from <DAZ_ROOT>/conf/demo-credentials.txt (demo_user= and
demo_password=, or admin_user= and admin_password=). The viewer reads the
machine registry the server's start registered the audio control in
(HALVI_REGISTRY when set, else the server's, from <DAZ_ROOT>/run/nvr-server.conf). Needs a display (X11 or
Wayland); without one, run it under xvfb-run -a, or with QT_QPA_PLATFORM=offscreen.
USAGE
}

die() {
    echo "viewer: $*" >&2
    exit 1
}

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
daz_root="${NVR_DEMO_ROOT:-$repo/build/demo/daz}"
port="${NVR_HTTPD_PORT:-}"
bin_dir="${NVR_BIN_DIR:-}"
viewer_root="${HALVI_VIEWER_ROOT:-}"
who=demo
while [ $# -gt 0 ]; do
    case "$1" in
        --daz-root | --port | --bin-dir | --viewer-root)
            [ $# -ge 2 ] || die "$1 needs a value"
            case "$1" in
                --daz-root) daz_root="$2" ;;
                --port) port="$2" ;;
                --bin-dir) bin_dir="$2" ;;
                --viewer-root) viewer_root="$2" ;;
            esac
            shift 2
            ;;
        --admin) who=admin; shift ;;
        --) shift; break ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
extra=("$@")

# What nvr-server.sh recorded of the server it started (read, never run).
server_conf="$daz_root/run/nvr-server.conf"
conf_value() { [ -r "$server_conf" ] && sed -n "s/^$1=//p" "$server_conf" | head -n 1; }
[ -n "$port" ] || port="$(conf_value port || true)"
port="${port:-8080}"
[ -n "$bin_dir" ] || bin_dir="$(conf_value bin_dir || true)"
bin_dir="${bin_dir:-$repo/build/release/bin}"
[[ "$port" =~ ^[0-9]+$ ]] || die "--port is a number"
program="$bin_dir/OperatorConsole"
[ -x "$program" ] || die "$program is missing (./run.sh builds it; or name its folder with --bin-dir)"

cred_file="$daz_root/conf/demo-credentials.txt"
[ -r "$cred_file" ] || die "cannot read $cred_file (start the demo with ./run.sh first)"
user="$(sed -n "s/^${who}_user=//p" "$cred_file" | head -n 1)"
password="$(sed -n "s/^${who}_password=//p" "$cred_file" | head -n 1)"
[ -n "$user" ] && [ -n "$password" ] || die "no ${who} login in $cred_file"

if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    die "no display: run it under xvfb-run -a, or with QT_QPA_PLATFORM=offscreen"
fi
if ! "$repo/deploy/nvr-server.sh" status --daz-root "$daz_root" >/dev/null 2>&1; then
    echo "viewer: the demo server under $daz_root does not run (./run.sh starts it);" \
        "the viewer will say it cannot connect" >&2
fi

# The machine registry the server's start registered the audio control in.
if [ -z "${HALVI_REGISTRY:-}" ]; then
    registry="$(conf_value registry || true)"
    [ -z "$registry" ] || export HALVI_REGISTRY="$registry"
fi

viewer_root="${viewer_root:-$(dirname "$daz_root")/viewer}"
mkdir -p "$viewer_root"
chmod 0700 "$viewer_root"
export HALVI_VIEWER_ROOT="$viewer_root"
echo "viewer: OperatorConsole logs in to 127.0.0.1:$port as \"$user\"; its files are in $viewer_root" >&2
exec "$program" "-h=127.0.0.1" "-p=$port" "-u=$user" "-pw=$password" "${extra[@]}"
