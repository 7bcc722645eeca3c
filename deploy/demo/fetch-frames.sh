#!/usr/bin/env bash
# Fetches a recorded frame range of one camera from the demo storage server's
# access engine, as a viewer does: control.fcgi "setup", the data connection
# (a second curl that streams the packets into a file), "video" with
# transfer=1 over the time range, and "shutdown" once the range has ended.
# The frames are then written out as JPEG files beside the packet file.
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: fetch-frames.sh --daz-root DIR --camera ID [--seconds N] [--port N] [--out DIR]

  --daz-root DIR   the demo server's data folder        [DAZ_ROOT]
  --camera ID      camera id, 16 hexadecimal digits (add-cameras.sh prints them)
  --seconds N      the last N seconds of recording, ending 5 s ago     (10)
  --port N         Apache's port on 127.0.0.1           [NVR_HTTPD_PORT] 8080
  --out DIR        where the packets (frames.bin) and the JPEG files go
                   (<DAZ_ROOT>/fetched/<camera>-<start time>)

The demo login comes from <DAZ_ROOT>/conf/demo-credentials.txt.
USAGE
}

die() {
    echo "fetch-frames: $*" >&2
    exit 1
}

daz_root="${DAZ_ROOT:-}"
port="${NVR_HTTPD_PORT:-8080}"
camera=""
seconds=10
out_dir=""
while [ $# -gt 0 ]; do
    case "$1" in
        --daz-root) daz_root="$2" ;;
        --camera) camera="$2" ;;
        --seconds) seconds="$2" ;;
        --port) port="$2" ;;
        --out) out_dir="$2" ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    [ $# -ge 2 ] || die "$1 needs a value"
    shift 2
done
[ -n "$daz_root" ] || die "--daz-root is required"
[[ "$camera" =~ ^[0-9a-fA-F]{1,16}$ ]] || die "--camera needs a camera id in hexadecimal"
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || die "--seconds is a positive number"
[[ "$port" =~ ^[0-9]+$ ]] || die "--port is a number"

cred_file="$daz_root/conf/demo-credentials.txt"
[ -r "$cred_file" ] || die "cannot read $cred_file"
user="$(sed -n 's/^demo_user=//p' "$cred_file" | head -n 1)"
password="$(sed -n 's/^demo_password=//p' "$cred_file" | head -n 1)"
[ -n "$user" ] && [ -n "$password" ] || die "no demo login in $cred_file"
base="http://127.0.0.1:$port/pelorin-nvr/control.fcgi"

# The login goes to curl on its standard input, never on a command line.
control() { # query [curl options...]
    local q="$1"
    shift
    printf 'user = "%s:%s"\n' "$user" "$password" |
        curl -sS --max-time 60 --digest -K - -H 'zd90-client: Viewer' -H 'zd90-client-version: 2.0' \
            -H 'zd90-vap-version: 1.0' "$@" "$base?$q"
}

now=$(date +%s)
from="$(date -u -d "@$((now - 5 - seconds))" +%Y%m%d_%H%M%S)"
to="$(date -u -d "@$((now - 5))" +%Y%m%d_%H%M%S)"
out_dir="${out_dir:-$daz_root/fetched/$camera-$from}"
mkdir -p "$out_dir" || die "cannot create $out_dir"
out="$out_dir/frames.bin"

id="$(control command=setup | tr -d '\r' | sed -n 's/^Connection-id: //p')"
[[ "$id" =~ ^[0-9]+$ ]] || die "setup gave no connection id"
control "command=data&connection_id=$((id + 1))&command_id=$id" --no-buffer --max-time 120 >"$out" &
data_pid=$!
sleep 1
echo "video: $(control "command=video&connection_id=$id&camera_id=$camera&client_id=1&transfer=1&time_range=${from}_$to" |
    tr -d '\r' | tr '\n' ' ')"

# The packets: 13-byte heads (id, two words, length, type); type 1 carries a
# frame (12 bytes of its time, then the picture), 6 ends a task. Prints
# "frame <offset> <length>" for each picture, then "ended 0|1".
list_packets() {
    od -An -v -tu1 "$out" 2>/dev/null | tr -s ' \n' '\n\n' | sed '/^$/d' | awk '
        { b[n++] = $1 }
        END {
            ended = 0
            for (p = 0; p + 13 <= n; ) {
                len = ((b[p+8] * 256 + b[p+9]) * 256 + b[p+10]) * 256 + b[p+11]
                if (p + 13 + len > n) break
                if (b[p+12] == 1 && len > 12) print "frame", p + 25, len - 12
                if (b[p+12] == 6) ended = 1
                p += 13 + len
            }
            print "ended", ended
        }'
}
# A transfer goes out as fast as it is read: wait until the stream stops growing.
last=-1
for _ in $(seq 1 60); do
    sleep 2
    size="$(stat -c %s "$out")"
    [ "$size" != "$last" ] || break
    last="$size"
done
control "command=shutdown&connection_id=$id" >/dev/null || true
wait "$data_pid" || true

# Each picture that is a JPEG (FF D8) into its own file.
frames=0 jpegs=0 ended=0
while read -r kind offset length; do
    if [ "$kind" = ended ]; then
        ended="$offset"
        continue
    fi
    frames=$((frames + 1))
    name="$(printf '%s/frame-%04d.jpg' "$out_dir" "$frames")"
    dd if="$out" of="$name" bs=64K iflag=skip_bytes,count_bytes skip="$offset" count="$length" status=none
    if [ "$(head -c 2 "$name" | od -An -tx1 | tr -d ' ')" = ffd8 ]; then
        jpegs=$((jpegs + 1))
    else
        mv -f "$name" "${name%.jpg}.bin"  # an MPEG-4 frame: not a picture of its own
    fi
done < <(list_packets)
echo "$frames frames of camera $camera from $from to $to (UTC) in $out ($(stat -c %s "$out") bytes)"
echo "$jpegs of them as JPEG files: $out_dir/frame-*.jpg (open them with any image viewer)"
[ "$ended" = 1 ] || die "the range did not end within 2 minutes"
