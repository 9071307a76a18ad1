#!/usr/bin/env bash
# The end-to-end cases, run against a set-up started by ctl.sh in RUN_DIR: curl sends through
# Squid (with and without the ICAP service), and the heads the origin recorded are checked.
# Prints one line per check and last "N passed, M failed"; exits non-zero on any failure.
#
#   cases.sh RUN_DIR
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
run_dir=$(cd "${1:?usage: cases.sh RUN_DIR}" && pwd)
# shellcheck source=/dev/null
source "$run_dir/env"
heads="$run_dir/heads"
server_log="$run_dir/logs/c-icap-server.log"
rules="$run_dir/engine/SsRule.ini"
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() {
  failed=$((failed + 1))
  echo "FAIL $1"
  [ -n "${2:-}" ] && printf '%s\n' "$2" | sed 's/^/     /'
  return 0
}
check() {  # check NAME DETAIL COMMAND...
  local name=$1 detail=$2
  shift 2
  if "$@"; then pass "$name"; else fail "$name" "$detail"; fi
}

newest_head() { ls "$heads" | tail -n 1; }
head_count() { ls "$heads" | wc -l; }

# fetch PORT URL [curl options...]: prints the HTTP status; the origin's new head, if any,
# lands in $got (a file name, empty when nothing arrived).
got=""
fetch() {
  local port=$1 url=$2 before after
  shift 2
  before=$(newest_head)
  code=$(curl -sS -o /dev/null -w '%{http_code}' --max-time 10 -x "http://127.0.0.1:$port" "$@" "$url" 2>/dev/null)
  after=$(newest_head)
  got=""
  if [ "$after" != "$before" ]; then got="$heads/$after"; fi
}
request_line() { [ -n "$got" ] && head -n 1 "$got" | tr -d '\r'; }
# Whether a request whose request line holds TEXT reached the origin, at any time: a check that
# nothing was sent on looks for its own request, not for whatever head came in last (a late
# head of an earlier request is no request of this one).
reached_origin() { grep -aqF -- "$1" "$heads"/* 2>/dev/null; }
cookie_line() { [ -n "$got" ] && grep -a '^Cookie:' "$got" | tr -d '\r'; }
log_has() { grep -aqF -- "$1" "$server_log"; }
# Waits up to 2 s for a line in c-icap's log (it is written by another process).
log_gets() {
  local i
  for i in $(seq 20); do log_has "$1" && return 0; sleep 0.1; done
  return 1
}

echo "== HTTP search requests arrive with the shipped rule file's switch"
for row in "http://www.google.com/search?q=cats|safe=active" \
           "http://www.bing.com/search?q=cats|adlt=strict" \
           "http://duckduckgo.com/?q=cats|kp=1" \
           "http://search.yahoo.com/search?p=cats|vm=r"; do
  url=${row%|*} item=${row#*|}
  fetch $proxy_port "$url"
  line=$(request_line)
  check "$url: $item" "status $code, origin got: $line" \
    bash -c '[ "$1" = 200 ] && [[ "$2" == "GET /"*"?"*"$3"*" HTTP/1.1" ]] && [[ "$2" != *" HTTP/1.1"*" HTTP"* ]]' \
    _ "$code" "$line" "$item"
  check "$url: one Host header, no Via from c-icap" "$(cat "$got" 2>/dev/null)" \
    bash -c '[ "$(grep -aci "^host:" "$1")" = 1 ] && ! grep -aqi "c-icap" "$1"' _ "$got"
done
check "the server log has a line for the rewrite (client, host, item)" "$(tail -n 5 "$server_log")" \
  log_gets "127.0.0.1 search.yahoo.com rewritten: query vm=r"

echo "== ordinary page and POST: byte-identical to Squid without ICAP"
same_as_plain() {  # same_as_plain NAME URL [curl options...]
  local name=$1 url=$2 plain icap
  shift 2
  fetch $plain_port "$url" "$@"
  plain=$got
  fetch $proxy_port "$url" "$@"
  icap=$got
  check "$name" "plain: $plain, icap: $icap; $(diff -a "$plain" "$icap" 2>&1 | head -n 10)" \
    bash -c '[ -n "$1" ] && [ -n "$2" ] && cmp -s "$1" "$2"' _ "$plain" "$icap"
}
same_as_plain "ordinary page" "http://www.example.test/news/today?id=7&q=cats" \
  -H "Cookie: session=s3cret; PREF=f1=1" -H "Accept-Language: de"
same_as_plain "POST to a search URL" "http://www.google.com/search?q=cats" \
  --data-binary "q=cats&safe=off"
same_as_plain "a search that already has the switch (204)" "http://www.google.com/search?safe=active&q=x"

echo "== YouTube: the PREF item in the Cookie header"
fetch $proxy_port "http://www.youtube.com/watch?v=abc" -H "Cookie: a=b; PREF=f1=50000000; c=secret"
cookie=$(cookie_line)
check "watch page: PREF carries f2=8000000, other items kept" "status $code, Cookie: $cookie" \
  bash -c '[[ "$1" == *"PREF="*"f2=8000000"* && "$1" == *"a=b"* && "$1" == *"c=secret"* ]]' _ "$cookie"
check "the log names the cookie item, not its value" "$(tail -n 3 "$server_log")" \
  bash -c 'grep -a "www.youtube.com rewritten" "$1" | tail -n 1 | grep -q "cookie PREF" &&
           ! grep -aq "secret\|8000000" "$1"' _ "$server_log"

echo "== a 40 KB request head is scanned whole"
pad=$(head -c 40000 /dev/zero | tr '\0' 'p')
fetch $proxy_port "http://www.google.com/search?q=big" -H "X-Pad: $pad"
check "rewritten behind a 40 KB header" "status $code, origin got: $(request_line)" \
  bash -c '[ "$1" = 200 ] && [[ "$2" == *"safe=active"* ]]' _ "$code" "$(request_line)"

echo "== HTTPS through ssl_bump"
for row in "https://www.google.com/search?q=tls|safe=active" "https://www.bing.com/search?q=tls|adlt=strict"; do
  url=${row%|*} item=${row#*|}
  fetch $proxy_port "$url" --cacert "$run_dir/conf/ca.pem"
  check "$url: $item, at the TLS origin" "status $code, origin got ($got): $(request_line)" \
    bash -c '[ "$1" = 200 ] && [[ "$2" == *"-$3.http" ]] && [[ "$4" == *"$5"* ]]' \
    _ "$code" "$got" "$origin_tls_port" "$(request_line)" "$item"
done

echo "== rule file changed while Squid runs"
cp "$rules" "$run_dir/SsRule.ini.shipped"
sed 's/^Value=active$/Value=strict/' "$rules" >"$rules.new" && mv "$rules.new" "$rules"
fetch $proxy_port "http://www.google.com/search?q=edited"
check "edited file: the next request follows it" "origin got: $(request_line)" \
  bash -c '[[ "$1" == *"safe=strict"* ]]' _ "$(request_line)"
rm -f "$rules"
fetch $proxy_port "http://www.google.com/search?q=deleted"
check "deleted file: the request flows unchanged" "status $code, origin got: $(request_line)" \
  bash -c '[ "$1" = 200 ] && [ "$2" = "GET /search?q=deleted HTTP/1.1" ]' _ "$code" "$(request_line)"
check "deleted file: the log says why" "$(tail -n 3 "$server_log")" \
  log_gets "SsRule.ini cannot be opened: No such file or directory: no site is filtered"
printf 'this is not a rule file\n' >"$rules"
fetch $proxy_port "http://www.google.com/search?q=broken"
check "broken file: the request flows unchanged" "status $code, origin got: $(request_line)" \
  bash -c '[ "$1" = 200 ] && [ "$2" = "GET /search?q=broken HTTP/1.1" ]' _ "$code" "$(request_line)"
check "broken file: the log says why" "$(tail -n 3 "$server_log")" \
  log_gets "SsRule.ini has no [Configurations] section"
cp "$run_dir/SsRule.ini.shipped" "$rules"
fetch $proxy_port "http://www.google.com/search?q=restored"
check "restored file: rewritten again, and logged" "origin got: $(request_line)" \
  bash -c '[[ "$1" == *"safe=active"* ]] && grep -aq "SsRule.ini is usable again" "$2"' \
  _ "$(request_line)" "$server_log"

echo "== load: 32 concurrent connections"
icap_rss_kb() {  # the resident size of c-icap, its main process and children
  local main total=0 pid
  main=$(cat "$run_dir/run/c-icap.pid")
  for pid in $main $(ps -o pid= --ppid "$main"); do
    total=$((total + $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
  done
  echo $total
}
load_round() {  # load_round TAG: 320 searches and 320 ordinary pages; prints the non-200 count
  local tag=$1 i
  for i in $(seq 320); do
    printf 'url = "http://www.google.com/search?q=%s-%d"\noutput = "/dev/null"\n' "$tag" "$i"
    printf 'url = "http://www.example.test/page/%s-%d"\noutput = "/dev/null"\n' "$tag" "$i"
  done >"$run_dir/load-$tag.curl"
  curl -sS --parallel --parallel-max 32 --max-time 30 -x "http://127.0.0.1:$proxy_port" \
    -K "$run_dir/load-$tag.curl" -w '%{http_code}\n' 2>/dev/null | grep -vc '^200$'
}
count_before=$(head_count)
bad=$(load_round warm)
arrived=$(( $(head_count) - count_before ))
rewritten=$(grep -al "^GET /search?safe=active&q=warm-" "$heads"/* | wc -l)
check "640 requests: every one answered 200" "non-200 answers: $bad" [ "$bad" = 0 ]
check "640 requests: every one reached the origin" "arrived: $arrived" [ "$arrived" = 640 ]
check "320 searches: every one rewritten" "rewritten: $rewritten" [ "$rewritten" = 320 ]
# Two more rounds before the first measure: the worker threads' allocator arenas fill up
# during the first thousand requests or so, and stay as they are from then on.
bad=$(( $(load_round warm2) + $(load_round warm3) ))
check "1280 more requests: every one answered 200" "non-200 answers: $bad" [ "$bad" = 0 ]
rss_before=$(icap_rss_kb)
bad_total=0
for round in 1 2 3 4; do bad_total=$((bad_total + $(load_round "r$round"))); done
rss_after=$(icap_rss_kb)
rewritten=$(grep -al "^GET /search?safe=active&q=r[1-4]-" "$heads"/* | wc -l)
check "2560 more requests: all answered, all 1280 searches rewritten" \
  "non-200: $bad_total, rewritten: $rewritten" \
  bash -c '[ "$1" = 0 ] && [ "$2" = 1280 ]' _ "$bad_total" "$rewritten"
check "c-icap RSS flat (${rss_before} KB -> ${rss_after} KB)" "grew by $((rss_after - rss_before)) KB" \
  [ $((rss_after - rss_before)) -le 1024 ]

echo "== c-icap stopped: Squid fails closed (bypass=off)"
"$here/ctl.sh" stop-icap "$run_dir"
fetch $proxy_port "http://www.google.com/search?q=down"
check "search while c-icap is down: 500 from Squid, nothing sent on" "status $code, origin got: $got" \
  bash -c '[ "$1" = 500 ] && [ "$2" = no ]' _ "$code" "$(reached_origin "q=down " && echo yes || echo no)"
"$here/ctl.sh" start-icap "$run_dir"
fetch $proxy_port "http://www.google.com/search?q=back"
check "c-icap started again: rewritten at once" "status $code, origin got: $(request_line)" \
  bash -c '[ "$1" = 200 ] && [[ "$2" == *"safe=active"* ]]' _ "$code" "$(request_line)"

echo "== the engine's trace, turned on in a running c-icap"
VXSAFE_TRACE_LEVEL=5 "$here/ctl.sh" reconfigure-icap "$run_dir"
log_gets "trace level 5"
# Squid's open ICAP connections may still reach the children of before for a moment.
for i in $(seq 20); do
  fetch $proxy_port "http://www.google.com/search?q=traced$i"
  log_has "url=\"http://www.google.com/search?q=traced$i\"" && break
  sleep 0.2
done
check "vxsafe.TraceLevel 5 and reconfigure: decoded engine trace in the log" \
  "$(tail -n 5 "$server_log")" \
  log_gets 'vxsafe trace: SiteTrace 34 info: rule file read: path="'"$rules"'"'
check "still rewritten after the reconfigure" "origin got: $(request_line)" \
  bash -c '[[ "$1" == *"safe=active"* ]]' _ "$(request_line)"

stubs="$(cat "$run_dir/build_dir")/tools/stub"
restart_icap() {  # restart_icap [ENGINE]: c-icap started again with another engine library
  "$here/ctl.sh" stop-icap "$run_dir"
  VXSAFE_ENGINE=${1:-} "$here/ctl.sh" start-icap "$run_dir"
}
if [ -f "$stubs/vxstub_failing_scan.so" ]; then
  echo "== an engine that fails, an engine that cannot be loaded"
  restart_icap "$stubs/vxstub_failing_scan.so"
  fetch $proxy_port "http://www.google.com/search?q=failing"
  check "every scan fails: the request passes unchanged" "status $code, origin got: $(request_line)" \
    bash -c '[ "$1" = 200 ] && [ "$2" = "GET /search?q=failing HTTP/1.1" ]' _ "$code" "$(request_line)"
  check "every scan fails: the log has the notification and the failure" "$(tail -n 4 "$server_log")" \
    bash -c 'grep -aq "engine notification: context 0, event 1024, result -3" "$1" &&
             grep -aq "scan failed (-3); the request passes unchanged" "$1"' _ "$server_log"
  restart_icap "$stubs/vxstub_lacks_export.so"
  check "an engine without VxpeFreeOutput: the log says so" "$(tail -n 4 "$server_log")" \
    log_gets "lacks the export(s) VxpeFreeOutput; the service is disabled"
  fetch $proxy_port "http://www.google.com/search?q=disabled"
  check "the service disabled: Squid fails closed" "status $code, origin got: $got" \
    bash -c '[ "$1" = 500 ] && [ "$2" = no ]' _ "$code" \
    "$(reached_origin "q=disabled " && echo yes || echo no)"
  restart_icap
  fetch $proxy_port "http://www.google.com/search?q=engine-back"
  check "the engine configured again: rewritten" "status $code, origin got: $(request_line)" \
    bash -c '[ "$1" = 200 ] && [[ "$2" == *"safe=active"* ]]' _ "$code" "$(request_line)"
fi

echo "== the shipped squid.conf snippet"
snippet="$(cat "$run_dir/build_dir")/icap/squid-vxsafe.conf"
printf 'include %s\nhttp_port 127.0.0.1:%s\nhttp_access deny all\npid_filename none\ncache_log %s\n' \
  "$snippet" "$proxy_port" "$run_dir/logs/snippet-cache.log" >"$run_dir/conf/snippet-check.conf"
parse=$(squid -k parse -f "$run_dir/conf/snippet-check.conf" 2>&1)
check "squid -k parse accepts it" "$(grep -iE "error|fatal|bungled|warning" <<<"$parse")" \
  bash -c '! grep -qiE "error|fatal|bungled|warning" <<<"$1"' _ "$parse"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
