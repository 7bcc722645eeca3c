#!/bin/bash
# MotionSetup as a user starts it, on an X server of its own against the camsim program (an md
# camera on an ephemeral loopback port), checked with the X tools: xprop shows the title; a
# second start for the same camera ends with 254; no arguments end with 255; ps never shows the
# password; a 403 on opening (an account the camera refuses) shows a box captioned "Motion
# Detection Setting Tool", closed by xdotool, and the tool ends with 255. Screenshots go to the
# output folder (CI keeps them).
# Usage: motionsetup_x11_e2e.sh <bin dir> <output folder>
set -u
bin_dir=$1
out_dir=$2
failed=0
check() {  # check <what> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}

for tool in Xvfb xdotool xprop import; do
    if ! command -v "$tool" >/dev/null; then
        if [ "${CI:-}" = true ]; then echo "FAILED: $tool is required (CI=true)"; exit 1; fi
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/motionsetup-e2e-XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out_dir" "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run TMPDIR=$work HALVI_USER_REGISTRY=$work/registry
# libdbus (Qt's X platform asks the session and system buses) keeps a block to the end of the
# process; every other leak of a sanitized program still counts.
echo "leak:libdbus-1.so" >"$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset QT_QPA_PLATFORM

# An X server of its own: ready once it writes its display number.
: >"$work/xvfb.ready"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/xvfb.ready" >"$work/xvfb.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$work/xvfb.ready" ] && break; sleep 0.1; done
[ -s "$work/xvfb.ready" ] || { echo "FAILED: Xvfb starts"; exit 1; }
export DISPLAY=":$(head -1 "$work/xvfb.ready")"

cat >"$work/camera.profile" <<PROFILE
[server]
family = kx-r3
address = 127.0.0.1
port = 0
md = 1
no_privilege_user = viewer:viewer
PROFILE
"$bin_dir/camsim" --profile "$work/camera.profile" >"$work/camsim.out" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 1 300); do
    port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/camsim.out" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "FAILED: camsim starts"; cat "$work/camsim.out"; exit 1; }

title="Motion Detection Setting Tool - 127.0.0.1"
# Waits (at most a minute: a bound for failures only) for a window with exactly the title.
find_window() {
    local id=""
    for _ in $(seq 1 600); do
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
        [ -n "$id" ] && break
        sleep 0.1
    done
    echo "$id"
}
# Waits for a child to end: its exit code in `code`, or "running" (in this shell: only it can
# wait for its children).
wait_exit() {
    for _ in $(seq 1 600); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$1" 2>/dev/null; then code=running; return; fi
    wait "$1"
    code=$?
}

"$bin_dir/MotionSetup" -vh127.0.0.1 "-hp$port" -useradmin -pwcadmin 2>"$work/first.err" &
first=$!
pids+=($first)
window=$(find_window "$title")
check "the window shows up" test -n "$window"
check "xprop shows the title" bash -c "xprop -id '$window' _NET_WM_NAME | grep -qF '\"$title\"'"
check "ps shows no password" bash -c "! ps -o args= -p $first | grep -q -- '-pwcadmin'"
# A moment for the image session to open and the clock to tick on the screenshot.
sleep 2
import -window root "$out_dir/motionsetup-connected.png"

"$bin_dir/MotionSetup" -vh127.0.0.1 "-hp$port" -useradmin -pwcadmin 2>"$work/second.err"
check "a second start for the camera ends with 254" test $? -eq 254
"$bin_dir/MotionSetup" 2>"$work/none.err"
check "no arguments end with 255" test $? -eq 255
kill "$first"
wait "$first" 2>/dev/null

"$bin_dir/MotionSetup" -vh127.0.0.1 "-hp$port" -userviewer -pwcviewer 2>"$work/refused.err" &
refused=$!
pids+=($refused)
box=$(find_window "Motion Detection Setting Tool")
check "a 403 on opening shows the box captioned 57344" test -n "$box"
import -window root "$out_dir/motionsetup-403.png"
xdotool windowfocus --sync "$box" key Return
wait_exit "$refused"
check "the refused tool ends with 255 (was $code)" test "$code" = 255
[ "$failed" -eq 0 ] || { echo "--- stderr of the refused start"; cat "$work/refused.err"; }
exit "$failed"
