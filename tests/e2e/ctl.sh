#!/usr/bin/env bash
# Starts and stops the end-to-end set-up in a run directory of its own, on loopback only:
#
#   origin.py (HTTP and TLS)  <-  Squid "plain" (no adaptation)
#                             <-  Squid "icap" (REQMOD to c-icap, ssl_bump for the search hosts)
#                                     -> c-icap with srv_vxsafe.so -> the engine
#
#   ctl.sh start RUN_DIR BUILD_DIR     generates certificates and configs, starts everything
#   ctl.sh stop RUN_DIR                stops every process it recorded a pid file for
#   ctl.sh stop-icap RUN_DIR           stops c-icap alone
#   ctl.sh start-icap RUN_DIR          starts c-icap again
#   ctl.sh reconfigure-icap RUN_DIR    rewrites c-icap.conf and has c-icap re-read it
#                                      (for both: VXSAFE_TRACE_LEVEL=N, the engine's trace
#                                      level; VXSAFE_ENGINE=PATH, another engine library)
#
# Every program runs in the foreground under setsid with a pid file of its own in RUN_DIR/run.
# Started as root, Squid and c-icap drop to their package users (proxy, c-icap); the
# directories they write are made theirs. RUN_DIR/env holds the ports for the test cases.
# E2E_PORT_BASE (default 47100) moves every port; E2E_ORIGIN_LOG=0 keeps the origin from
# recording heads (for benchmarks); E2E_CPUS=LIST runs the servers on those CPUs only.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
cmd=${1:?usage: ctl.sh start|stop|start-icap|stop-icap RUN_DIR [BUILD_DIR]}
run_dir=${2:?usage: ctl.sh $cmd RUN_DIR [BUILD_DIR]}
mkdir -p "$run_dir"
run_dir=$(cd "$run_dir" && pwd)

base=${E2E_PORT_BASE:-47100}
origin_port=$((base + 80))
origin_tls_port=$((base + 43))
icap_port=$((base + 44))
plain_port=$((base + 28))
proxy_port=$((base + 29))

as_root() { [ "$(id -u)" -eq 0 ]; }
own() {  # own USER PATH...: the package user's, when we are root
  local user=$1
  shift
  if as_root; then chown -R "$user" "$@"; fi
}

wait_port() {  # wait_port PORT NAME LOG: until something listens on 127.0.0.1:PORT (10 s)
  local i
  for i in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "ctl.sh: $2 did not listen on port $1; its log:" >&2
  tail -n 30 "$3" >&2 || true
  return 1
}

launch() {  # launch NAME LOG COMMAND...: in the background, its pid in run/NAME.pid
  local name=$1 log=$2
  shift 2
  if [ -n "${E2E_CPUS:-}" ]; then set -- taskset -c "$E2E_CPUS" "$@"; fi
  setsid "$@" </dev/null >"$log" 2>&1 &
  echo $! >"$run_dir/run/$name.pid"
}

stop_pids() {  # stop_pids NAME...: TERM in parallel, wait (KILL after 10 s), remove pid files
  # Each program was started by setsid, so its pid is also its process group: the group takes
  # its children along (c-icap's, Squid's helpers), also those of a c-icap reconfigure.
  local name pid pids=() files=()
  for name in "$@"; do
    local f="$run_dir/run/$name.pid"
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    files+=("$f")
    if kill -TERM -- "-$pid" 2>/dev/null; then pids+=("$pid"); fi
  done
  local deadline=$((SECONDS + 10))
  for pid in "${pids[@]}"; do
    while alive_group "$pid"; do
      if [ $SECONDS -ge $deadline ]; then
        kill -KILL -- "-$pid" 2>/dev/null || true
        sleep 0.2
        break
      fi
      sleep 0.1
    done
  done
  rm -f "${files[@]}"
}

alive_group() {  # whether a process of group $1 runs (zombies waiting for their parent do not)
  local p
  for p in $(pgrep -g "$1" 2>/dev/null); do
    [ "$(ps -o stat= -p "$p" 2>/dev/null | cut -c1)" != Z ] && return 0
  done
  return 1
}

write_icap_conf() {
  local trace=${VXSAFE_TRACE_LEVEL:-0} user_lines=""
  if as_root; then user_lines=$'User c-icap\nGroup nogroup'; fi
  cat >"$run_dir/conf/c-icap.conf" <<CONF
Port 127.0.0.1:$icap_port
PidFile $run_dir/run/cicap/c-icap.pid
CommandsSocket $run_dir/run/cicap/c-icap.ctl
$user_lines
TmpDir $run_dir/run/cicap
ServerLog $run_dir/logs/c-icap-server.log
AccessLog $run_dir/logs/c-icap-access.log
DebugLevel 1
StartServers 1
MaxServers 1
ThreadsPerChild 40
MinSpareThreads 5
MaxSpareThreads 40
MaxKeepAliveRequests 1000
ModulesDir $(c-icap-config --modulesdir)
ServicesDir $build_dir/icap
Service vxsafe srv_vxsafe.so forceUnload=off
vxsafe.EngineLibrary ${VXSAFE_ENGINE:-$run_dir/engine/libVxsafeFlt.so}
vxsafe.TraceLevel $trace
CONF
}

start_icap() {
  build_dir=$(cat "$run_dir/build_dir")
  write_icap_conf
  local log
  for log in c-icap-server.log c-icap-access.log; do touch "$run_dir/logs/$log"; done
  own c-icap "$run_dir/logs/c-icap-server.log" "$run_dir/logs/c-icap-access.log" "$run_dir/run/cicap"
  rm -f "$run_dir/run/cicap/c-icap.pid"
  launch c-icap "$run_dir/logs/c-icap.out" c-icap -N -f "$run_dir/conf/c-icap.conf"
  wait_port $icap_port c-icap "$run_dir/logs/c-icap-server.log"
}

write_squid_conf() {  # write_squid_conf NAME PORT ICAP(0|1)
  local name=$1 port=$2 icap=$3 conf="$run_dir/conf/squid-$1.conf"
  local bump_port=""
  if [ "$icap" = 1 ]; then
    bump_port=" ssl-bump tls-cert=$run_dir/conf/ca.pem tls-key=$run_dir/conf/ca.key generate-host-certificates=on dynamic_cert_mem_cache_size=4MB"
  fi
  cat >"$conf" <<CONF
http_port 127.0.0.1:$port$bump_port
pid_filename $run_dir/squid-$name/squid.pid
cache_log $run_dir/squid-$name/cache.log
access_log stdio:$run_dir/squid-$name/access.log
coredump_dir $run_dir/squid-$name
cache_effective_user proxy
visible_hostname vxsafe-e2e
shutdown_lifetime 1 seconds
pinger_enable off
cache deny all
# Loopback only: the test names map to 127.0.0.1, no DNS query leaves, everything goes to
# the local origin (HTTP requests to its plain port, bumped HTTPS ones to its TLS port).
dns_nameservers 127.0.0.1
hosts_file $run_dir/conf/hosts
acl https_request proto HTTPS
cache_peer 127.0.0.1 parent $origin_port 0 no-query no-digest originserver name=origin
cache_peer_access origin deny https_request
cache_peer_access origin allow all
cache_peer 127.0.0.1 parent $origin_tls_port 0 no-query no-digest originserver name=tls_origin tls tls-cafile=$run_dir/conf/ca.pem tls-domain=origin.vxsafe.test
cache_peer_access tls_origin allow https_request
cache_peer_access tls_origin deny all
never_direct allow all
http_access allow localhost
http_access deny all
request_header_access Via deny all
CONF
  if [ "$icap" = 1 ]; then
    cat >>"$conf" <<CONF
sslcrtd_program /usr/lib/squid/security_file_certgen -s $run_dir/squid-$name/ssl_db -M 4MB
sslcrtd_children 3 startup=1 idle=1
acl step1 at_step SslBump1
acl search_hosts dstdomain www.google.com www.bing.com duckduckgo.com search.yahoo.com www.youtube.com
ssl_bump bump step1 search_hosts
ssl_bump splice all
icap_enable on
icap_send_client_ip on
icap_persistent_connections on
icap_service_failure_limit -1
icap_service vxsafe_req reqmod_precache icap://127.0.0.1:$icap_port/vxsafe bypass=off
adaptation_access vxsafe_req allow all
CONF
  fi
}

make_certificates() {
  local c="$run_dir/conf"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vxsafe e2e test CA" \
    -keyout "$c/ca.key" -out "$c/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=www.google.com" \
    -keyout "$c/origin.key" -out "$c/origin.csr" 2>/dev/null
  printf '%s\n' \
    "subjectAltName=DNS:origin.vxsafe.test,DNS:www.google.com,DNS:www.bing.com,DNS:duckduckgo.com,DNS:search.yahoo.com,DNS:www.youtube.com,IP:127.0.0.1" \
    "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" >"$c/origin.ext"
  openssl x509 -req -in "$c/origin.csr" -CA "$c/ca.pem" -CAkey "$c/ca.key" -CAcreateserial \
    -days 2 -extfile "$c/origin.ext" -out "$c/origin.pem" 2>/dev/null
  chmod 644 "$c"/*.key  # Squid reads the CA key after dropping to its user
}

start_all() {
  build_dir=$(cd "${3:?ctl.sh start RUN_DIR BUILD_DIR}" && pwd)
  [ -f "$build_dir/icap/srv_vxsafe.so" ] || { echo "ctl.sh: no $build_dir/icap/srv_vxsafe.so" >&2; exit 1; }
  chmod 755 "$run_dir"
  mkdir -p "$run_dir"/{conf,run/cicap,logs,engine,heads,squid-plain,squid-icap}
  echo "$build_dir" >"$run_dir/build_dir"
  # A copy of the engine and its rule file, so that the tests may edit the rules.
  cp "$build_dir/libVxsafeFlt.so" "$build_dir/libvxplatform.so" "$run_dir/engine/"
  cp "$source_dir/config/SsRule.ini" "$run_dir/engine/SsRule.ini"
  chmod -R a+rX "$run_dir/engine"
  cat >"$run_dir/env" <<ENV
origin_port=$origin_port
origin_tls_port=$origin_tls_port
icap_port=$icap_port
plain_port=$plain_port
proxy_port=$proxy_port
ENV
  echo "127.0.0.1 www.google.com www.bing.com duckduckgo.com search.yahoo.com www.youtube.com www.example.test" \
    >"$run_dir/conf/hosts"
  make_certificates
  write_squid_conf plain $plain_port 0
  write_squid_conf icap $proxy_port 1
  /usr/lib/squid/security_file_certgen -c -s "$run_dir/squid-icap/ssl_db" -M 4MB >/dev/null
  own proxy "$run_dir/squid-plain" "$run_dir/squid-icap"

  local origin_log="$run_dir/heads"
  if [ "${E2E_ORIGIN_LOG:-1}" = 0 ]; then origin_log=""; fi
  launch origin "$run_dir/logs/origin.log" python3 "$here/origin.py" --http $origin_port \
    --tls $origin_tls_port --cert "$run_dir/conf/origin.pem" --key "$run_dir/conf/origin.key" \
    ${origin_log:+--log-dir "$origin_log"} --lifetime "${E2E_LIFETIME:-900}"
  wait_port $origin_port origin "$run_dir/logs/origin.log"
  wait_port $origin_tls_port "origin (TLS)" "$run_dir/logs/origin.log"
  # c-icap before Squid: Squid then finds the service up from its first request.
  start_icap
  local name port
  for name in plain icap; do
    squid -k parse -f "$run_dir/conf/squid-$name.conf" >"$run_dir/logs/squid-$name-parse.log" 2>&1 ||
      { cat "$run_dir/logs/squid-$name-parse.log" >&2; exit 1; }
    launch "squid-$name" "$run_dir/logs/squid-$name.out" squid -N -f "$run_dir/conf/squid-$name.conf"
  done
  wait_port $plain_port "Squid (plain)" "$run_dir/squid-plain/cache.log"
  wait_port $proxy_port "Squid (icap)" "$run_dir/squid-icap/cache.log"
}

case $cmd in
  start) start_all "$@" ;;
  stop) stop_pids squid-plain squid-icap c-icap origin ;;
  stop-icap) stop_pids c-icap ;;
  start-icap) start_icap ;;
  reconfigure-icap)
    build_dir=$(cat "$run_dir/build_dir")
    write_icap_conf
    timeout 5 bash -c 'echo -n reconfigure >"$1"' _ "$run_dir/run/cicap/c-icap.ctl"
    ;;
  *) echo "ctl.sh: unknown command $cmd" >&2; exit 2 ;;
esac
