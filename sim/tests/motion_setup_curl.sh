#!/usr/bin/env bash
# MotionSetup's road through a camsim camera, with curl alone: the md session
# and its ready notices, a live picture (the "KX" APP0 with the JPEG quality,
# decoded by djpeg, its SHA-256 in camsim's frame log), the MD test mode that
# reports an object over area 1 by notice 52, the setting session held per
# client address, a save in two pieces kept only by its pt=4, and the single
# md session.
#
# usage: motion_setup_curl.sh <camera base URL> <camsim frame log> <scratch folder> <JPEG quality>
set -euo pipefail

base=$1 frame_log=$2 work=$3 quality=$4
auth=(-u admin:admin)
fail() { echo "FAIL: $*" >&2; exit 1; }
get() { curl -sS --max-time 30 "${auth[@]}" "$@"; }
# The value of a reply header of a request ("-" for none).
header() {
    local name=$1; shift
    get -D - -o /dev/null "$@" | tr -d '\r' | awk -v n="$name:" 'tolower($1) == tolower(n) { print $2; f = 1 } END { if (!f) print "-" }'
}
http="$base/-qvhttp-01-"

# The md session: its id is the first line of the reply, copied as it stands.
open=$(get "$http/OpenCameraServer?client_version=md")
session=$(printf '%s\n' "$open" | head -n 1)
[[ $session == connection_id=* ]] || fail "OpenCameraServer answered: $open"

# The camera server's ready notices, through the filter.
for want in 11 14; do
    got=$(header Moonfield-Notice "$http/GetNotice?$session&timeout=5&notice=camera_server_event")
    [[ $got == "$want" ]] || fail "ready notice $want: got $got"
done

# A live picture: "KX" at bytes 4-5 of its first APP0, the quality at byte 22.
get -o "$work/live.jpg" "$http/GetLiveImage?$session"
head=$(xxd -p -l 32 "$work/live.jpg" | tr -d '\n')
[[ ${head:0:8} == ffd8ffe0 ]] || fail "no APP0 first: $head"
[[ ${head:12:4} == 4b58 ]] || fail "no KX tag: $head"
[[ $((16#${head:48:2})) == "$quality" ]] || fail "byte 22 is not q $quality: $head"
djpeg -outfile /dev/null "$work/live.jpg" || fail "djpeg refused the picture"
sum=$(sha256sum "$work/live.jpg" | cut -d' ' -f1)
for _ in $(seq 100); do grep -q " $sum\$" "$frame_log" && break; sleep 0.1; done
grep -q " $sum\$" "$frame_log" || fail "the picture is not in the frame log"

# Test mode: area 1 over the object's path, every changed block counting, at once.
for p in 1 "oc00=0+oc08=0+oi00=0+oi10=1:10:20:60:40:1:1:0+oi11=Area1+oi12=" 2; do
    status=$(header Moonfield-Status "$http/MD?$session&p=$p")
    [[ $status == 0 ]] || fail "MD p=$p: Moonfield-Status $status"
done
# The object moves for a few pictures and stops: d1 goes to 1, then back to 0.
notice_d1() {
    local body
    body=$(get -D "$work/head.txt" "$http/GetNotice?$session&timeout=10")
    grep -qi '^Moonfield-Notice: 52' "$work/head.txt" || fail "not notice 52: $(cat "$work/head.txt")"
    printf '%s\n' "$body" | sed -n 's/^d1=//p'
}
get -o /dev/null "$http/GetLiveImage?$session"
[[ $(notice_d1) == 1 ]] || fail "no d1=1 while the object moves"
for _ in $(seq 8); do get -o /dev/null "$http/GetLiveImage?$session"; done
[[ $(notice_d1) == 0 ]] || fail "no d1=0 once the object stands"
status=$(header Moonfield-Status "$http/MD?$session&p=5")
[[ $status == 0 ]] || fail "MD p=5: Moonfield-Status $status"

# The setting session belongs to one client address; another one is refused.
set="$base/admin/-set-?em=1&lg=en"
reply=$(get "$set&pt=1")
[[ $reply == $'Status=0\nEND' ]] || fail "pt=1: $reply"
reply=$(get --interface 127.0.0.9 "$set&pt=1")
[[ $reply == *"ServerError=5"* ]] || fail "a second client's pt=1: $reply"

# A save in two pieces: the pieces act at once but stay unsaved; a close
# without pt=4 undoes them, one after pt=4 keeps them.
piece1="oi10-0=1%3A10%3A20%3A60%3A40%3A30%3A5%3A0" piece2="oc08-0=50"
get -o /dev/null "$set&$piece1"
get -o /dev/null "$set&$piece2"
get -o /dev/null "$set&pt=5"
before=$(get "$set&el=oi10,oc08")
[[ $before == *"Valoi10-0=0%3A0%3A0%3A0%3A0%3A0%3A0%3A0"* && $before == *"Valoc08-0=0"* ]] ||
    fail "unsaved pieces outlive the close: $before"
reply=$(get "$set&pt=1")
[[ $reply == $'Status=0\nEND' ]] || fail "pt=1 again: $reply"
get -o /dev/null "$set&$piece1"
get -o /dev/null "$set&$piece2&pt=4"
get -o /dev/null "$set&pt=5"
after=$(get "$set&el=oi10,oc08")
[[ $after == *"Valoi10-0=1%3A10%3A20%3A60%3A40%3A30%3A5%3A0"* && $after == *"Valoc08-0=50"* ]] ||
    fail "the save does not read back: $after"

# One md session per camera server.
status=$(header Moonfield-Status "$http/OpenCameraServer?client_version=md")
[[ $status == 408* ]] || fail "a second md session: Moonfield-Status $status"
get -o /dev/null "$http/CloseCameraServer?$session"
echo "md road: ok"
