#!/usr/bin/env bash
# Starts, stops and reports Apache httpd in front of one storage server's
# FastCGI engines, as a plain process (no system service) under a DAZ_ROOT.
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: nvr-apache.sh start|stop|status|run|prepare [options]

  start    render the configuration, start Apache in the background and wait
           until its port answers
  stop     stop the Apache started for this DAZ_ROOT and wait until it is gone
  status   exit 0 and show the pid when it runs, exit 3 when it does not
  run      render the configuration and run Apache in the foreground
           (for a supervisor: SIGTERM stops it)
  prepare  render the configuration and prepare the folders (the engines'
           socket folder run/fcgi/ above all), start nothing

options (environment variable in brackets, then the default):
  --daz-root DIR   data folder                  [DAZ_ROOT]      /var/lib/halvi/pelorin/daz
  --listen ADDR    address Apache listens on    [NVR_HTTPD_LISTEN]  127.0.0.1
  --port N         port Apache listens on       [NVR_HTTPD_PORT]    8080
  --re-port N      reach the recording engine on TCP 127.0.0.1:N instead of
                   its socket <DAZ_ROOT>/run/fcgi/re.sock       [NVR_RE_PORT]
  --ae-port N      reach the access engine on TCP 127.0.0.1:N instead of
                   its socket <DAZ_ROOT>/run/fcgi/ae.sock       [NVR_AE_PORT]

The engines trust the user name Apache passes them. Their sockets can be
opened only by their own account and by Apache's group; a TCP port can be
reached by every account of this machine, so use --re-port/--ae-port only
where every local account is trusted.

other environment:
  NVR_HTTPD_USER     account Apache's workers run as when started as root
                     (default: the owner of DAZ_ROOT; never root)
  NVR_ENGINE_USER    account the engines run as, owner of run/fcgi/ when
                     started as root (default: root)
  NVR_HTTPD_BIN      the httpd program               (/usr/sbin/apache2)
  NVR_HTTPD_MODULES  folder of the httpd modules     (/usr/lib/apache2/modules)
  NVR_HTTPD_TIMEOUT  request and FastCGI timeout, s  (300, at least 60)
  NVR_HTTPD_WAIT     how long start and stop wait, s (30)
USAGE
}

die() {
    echo "nvr-apache: $*" >&2
    exit 1
}

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
template="$here/apache/nvr-httpd.conf.in"

command="${1:-}"
[ -n "$command" ] || { usage >&2; exit 2; }
shift
case "$command" in
    start | stop | status | run | prepare) ;;
    -h | --help | help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
esac

daz_root="${DAZ_ROOT:-/var/lib/halvi/pelorin/daz}"
listen_addr="${NVR_HTTPD_LISTEN:-127.0.0.1}"
port="${NVR_HTTPD_PORT:-8080}"
re_port="${NVR_RE_PORT:-}"
ae_port="${NVR_AE_PORT:-}"
httpd_bin="${NVR_HTTPD_BIN:-/usr/sbin/apache2}"
modules_dir="${NVR_HTTPD_MODULES:-/usr/lib/apache2/modules}"
timeout="${NVR_HTTPD_TIMEOUT:-300}"
wait_s="${NVR_HTTPD_WAIT:-30}"

while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || die "option $1 needs a value"
    case "$1" in
        --daz-root) daz_root="$2" ;;
        --listen) listen_addr="$2" ;;
        --port) port="$2" ;;
        --re-port) re_port="$2" ;;
        --ae-port) ae_port="$2" ;;
        *) die "unknown option $1 (see --help)" ;;
    esac
    shift 2
done

check_port() {
    [[ "$2" =~ ^[0-9]{1,5}$ ]] && [ "$2" -ge 1 ] && [ "$2" -le 65535 ] || die "$1 must be a port number 1-65535, not '$2'"
}

# Paths go into the configuration inside double quotes: refuse what would end
# or escape such a string, or split a line.
check_path() {
    case "$2" in
        /*) ;;
        *) die "$1 must be an absolute path, not '$2'" ;;
    esac
    if [[ "$2" == *[\"\\\|]* || "$2" =~ [[:cntrl:]] ]]; then
        die "$1 must not contain quotes, backslashes, '|' or control characters"
    fi
}

check_path "DAZ_ROOT" "$daz_root"
[ -d "$daz_root" ] || die "DAZ_ROOT $daz_root is not a folder"
daz_root="$(cd "$daz_root" && pwd -P)"
check_path "DAZ_ROOT" "$daz_root"
run_dir="$daz_root/run/apache"
conf="$run_dir/httpd.conf"
pid_file="$run_dir/httpd.pid"
fcgi_dir="$daz_root/run/fcgi"

# The pid of the running Apache of this DAZ_ROOT, or nothing. A pid file that
# names some other program is not trusted.
running_pid() {
    [ -f "$pid_file" ] || return 0
    local pid exe
    pid="$(tr -dc '0-9' <"$pid_file" 2>/dev/null || true)"
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
    if [ -n "$exe" ] && [ "$exe" != "$(readlink -f "$httpd_bin")" ]; then
        echo "nvr-apache: $pid_file names pid $pid, which runs $exe: ignored" >&2
        return 0
    fi
    echo "$pid"
}

wait_gone() {
    local pid="$1" tries=$((wait_s * 10))
    while kill -0 "$pid" 2>/dev/null && [ $tries -gt 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
    ! kill -0 "$pid" 2>/dev/null
}

do_stop() {
    local pid
    pid="$(running_pid)"
    if [ -z "$pid" ]; then
        echo "nvr-apache: not running"
        rm -f "$pid_file"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_gone "$pid"; then
        echo "nvr-apache: pid $pid did not stop within ${wait_s}s: killing it" >&2
        # A daemonised Apache leads its own process group: take its workers too.
        kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
        wait_gone "$pid" || die "pid $pid does not go away"
    fi
    rm -f "$pid_file"
    echo "nvr-apache: stopped (pid $pid)"
}

case "$command" in
    stop) do_stop; exit 0 ;;
    status)
        pid="$(running_pid)"
        if [ -n "$pid" ]; then
            echo "nvr-apache: running (pid $pid), $(grep -m1 '^Listen ' "$conf" 2>/dev/null || true)"
            exit 0
        fi
        echo "nvr-apache: not running"
        exit 3
        ;;
esac

# start and run: check the inputs, prepare the files, render the configuration.
check_port "--port" "$port"
[ -z "$re_port" ] || check_port "--re-port" "$re_port"
[ -z "$ae_port" ] || check_port "--ae-port" "$ae_port"
[[ "$timeout" =~ ^[0-9]+$ ]] && [ "$timeout" -ge 60 ] || die "NVR_HTTPD_TIMEOUT must be a number of seconds >= 60"
[[ "$wait_s" =~ ^[0-9]+$ ]] || die "NVR_HTTPD_WAIT must be a number of seconds"
[[ "$listen_addr" =~ ^[0-9A-Fa-f:.]+$ ]] || die "--listen must be an IPv4 or IPv6 address, not '$listen_addr'"
check_path "NVR_HTTPD_MODULES" "$modules_dir"
[ -x "$httpd_bin" ] || die "$httpd_bin not found: install apache2 (scripts/install-deps.sh)"
[ -f "$modules_dir/mod_proxy_fcgi.so" ] || die "no Apache modules in $modules_dir: install apache2"
[ -f "$template" ] || die "template $template missing"

pid="$(running_pid)"
[ -z "$pid" ] || [ "$command" = prepare ] || die "already running for $daz_root (pid $pid): stop it first"

if [[ "$listen_addr" == *:* ]]; then
    listen="[$listen_addr]:$port"
    probe_addr="$listen_addr"
    [ "$listen_addr" != "::" ] || probe_addr="::1"
else
    listen="$listen_addr:$port"
    probe_addr="$listen_addr"
    [ "$listen_addr" != "0.0.0.0" ] || probe_addr="127.0.0.1"
fi

user_group="# started by an unprivileged account: the workers run as that account"
if [ "$(id -u)" -eq 0 ]; then
    if [ -n "${NVR_HTTPD_USER:-}" ]; then
        account="$NVR_HTTPD_USER"
        uid="$(id -u "$account" 2>/dev/null)" || die "NVR_HTTPD_USER: no account '$account'"
        gid="$(id -g "$account")"
    else
        account="the owner of $daz_root"
        uid="$(stat -c %u "$daz_root")"
        gid="$(id -g "$uid" 2>/dev/null || stat -c %g "$daz_root")"
    fi
    [ "$uid" -ne 0 ] || die "Apache's workers must not run as root: set NVR_HTTPD_USER to a dedicated account, or give $daz_root to one"
    user_group="User #$uid
Group #$gid"
fi

# The engines' sockets: reachable by the engines' account and Apache's group
# only (the folder is closed to others; its set-group-id bit gives the
# sockets Apache's group). A socket path must fit a socket address, with room
# for the engine's temporary name.
[ ${#fcgi_dir} -le 86 ] || die "DAZ_ROOT is too long for the engines' sockets ($fcgi_dir): at most 86 characters"
# A socket's URL names a host of its own per engine: Apache shares one worker
# (and its settings) between URLs that differ in the socket alone.
backend() { # port socket-name host
    if [ -n "$1" ]; then echo "fcgi://127.0.0.1:$1"; else echo "unix:$fcgi_dir/$2|fcgi://$3"; fi
}
describe_backends() {
    local re="${re_port:+127.0.0.1:$re_port}" ae="${ae_port:+127.0.0.1:$ae_port}"
    echo "FastCGI ${re:-$fcgi_dir/re.sock} and ${ae:-$fcgi_dir/ae.sock}"
}
(umask 022 && mkdir -p "$daz_root/run")
(umask 027 && mkdir -p "$fcgi_dir")

# Nothing is served from the document folder: it exists (open to the workers)
# so that unknown paths get a plain 404. The logs name users: kept closed.
(umask 022 && mkdir -p "$run_dir/htdocs")
umask 027
mkdir -p "$daz_root/conf" "$run_dir/logs"
users_file="$daz_root/conf/nvr_users.txt"
groups_file="$daz_root/conf/nvr_groups.txt"
if [ ! -e "$users_file" ]; then
    (umask 077 && : >"$users_file")
    echo "nvr-apache: $users_file created empty: add users with nvr_userfile" >&2
fi
if [ ! -e "$groups_file" ]; then
    (umask 077 && echo "nvr_admin:" >"$groups_file")
fi

if [ "$(id -u)" -eq 0 ]; then
    # Only Apache's account (and root) may read the credentials.
    chown "$uid:$gid" "$users_file" "$groups_file"
    chmod 0600 "$users_file" "$groups_file"
    # The configuration and pid file stay root's.
    chown root:root "$run_dir"
    chmod 0755 "$run_dir"
    engine_user="${NVR_ENGINE_USER:-root}"
    id -u "$engine_user" >/dev/null 2>&1 || die "NVR_ENGINE_USER: no account '$engine_user'"
    chmod 0755 "$daz_root/run"
    chown "$engine_user:$gid" "$fcgi_dir"
    chmod 2750 "$fcgi_dir"
    for f in "$users_file" "$groups_file"; do
        setpriv --reuid="$uid" --regid="$gid" --clear-groups test -r "$f" ||
            die "account $account cannot read $f: let it search the folders above it"
    done
else
    for f in "$users_file" "$groups_file"; do
        if [ -O "$f" ]; then chmod 0600 "$f"; fi
        [ -r "$f" ] || die "cannot read $f"
    done
    # Apache and the engines run as this account.
    if [ -O "$fcgi_dir" ]; then chmod 0700 "$fcgi_dir"; fi
fi

server_name="$listen_addr"
case "$listen_addr" in 0.0.0.0 | ::) server_name="localhost" ;; esac
[[ "$server_name" != *:* ]] || server_name="[$server_name]"

# One pass over the template, so a value can never be taken for a field.
NVR_T_RUN_DIR="$run_dir" NVR_T_DAZ_ROOT="$daz_root" NVR_T_MODULES_DIR="$modules_dir" \
    NVR_T_LISTEN="$listen" NVR_T_SERVER_NAME="$server_name" NVR_T_USER_GROUP="$user_group" \
    NVR_T_RE_BACKEND="$(backend "$re_port" re.sock recording-engine)" \
    NVR_T_AE_BACKEND="$(backend "$ae_port" ae.sock access-engine)" \
    NVR_T_AE_WHOLE_BACKEND="$(backend "$ae_port" ae.sock access-engine-whole)${ae_port:+/whole}" \
    NVR_T_TIMEOUT="$timeout" \
    awk '{
        out = ""
        while (match($0, /@[A-Z_]+@/)) {
            key = "NVR_T_" substr($0, RSTART + 1, RLENGTH - 2)
            if (!(key in ENVIRON)) { print "unknown field " substr($0, RSTART, RLENGTH) > "/dev/stderr"; exit 1 }
            out = out substr($0, 1, RSTART - 1) ENVIRON[key]
            $0 = substr($0, RSTART + RLENGTH)
        }
        print out $0
    }' "$template" >"$conf.tmp" || { rm -f "$conf.tmp"; die "cannot render $template"; }
chmod 0644 "$conf.tmp"
mv -f "$conf.tmp" "$conf"

if [ "$command" = prepare ]; then
    echo "nvr-apache: $conf written; $(describe_backends)"
    exit 0
fi
if [ "$command" = run ]; then
    echo "nvr-apache: http://$listen/pelorin-nvr/ -> $(describe_backends)"
    exec "$httpd_bin" -f "$conf" -DFOREGROUND
fi

port_answers() {
    (exec 3<>"/dev/tcp/$probe_addr/$port") 2>/dev/null
}

"$httpd_bin" -f "$conf" -k start || die "Apache did not start; see $run_dir/logs/error.log"
tries=$((wait_s * 10))
until [ -n "$(running_pid)" ] && port_answers; do
    tries=$((tries - 1))
    if [ $tries -le 0 ]; then
        tail -n 20 "$run_dir/logs/error.log" >&2 2>/dev/null || true
        do_stop >&2 || true
        die "Apache did not answer on $listen within ${wait_s}s"
    fi
    sleep 0.1
done
echo "nvr-apache: running (pid $(running_pid)) http://$listen/pelorin-nvr/ -> $(describe_backends)"
