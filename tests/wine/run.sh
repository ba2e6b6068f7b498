#!/usr/bin/env bash
# kestro2-cli.exe under Wine against kestro2-sim: the Windows backend on a
# real (pseudo-terminal) line. Each simulator's pseudo-terminal becomes COM5
# in a throwaway Wine prefix (a link in its dosdevices folder).
#   tests/wine/run.sh [KESTRO2-CLI.EXE [KESTRO2-SIM]]
# Defaults: build-win/bin/kestro2-cli.exe and build/bin/kestro2-sim. The
# .exe finds its CPU information files, writing programs and sample program
# beside itself. Non-zero when a case fails; each case is held to a time limit.
set -uo pipefail
cd "$(dirname "$0")/../.."
exe=$(realpath "${1:-build-win/bin/kestro2-cli.exe}")
sim=$(realpath "${2:-build/bin/kestro2-sim}")
wine=$(command -v wine || command -v wine64 || true)
if [ -z "$wine" ]; then
  echo "wine tests: wine is not installed (scripts/setup installs it); skipped"
  exit 0
fi
for f in "$exe" "$sim"; do
  [ -x "$f" ] || { echo "wine tests: $f is missing (scripts/build-windows, scripts/build)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kestro2-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
# Wine's own windows would need a display; none of these programs opens one.
unset DISPLAY WAYLAND_DISPLAY
simPid=""
cleanup() {
  [ -n "$simPid" ] && kill "$simPid" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

started=$SECONDS
# A server of our own that stays up for every run, its diagnostics silenced.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1 || { echo "wine tests: wineboot failed" >&2; exit 1; }
echo "wine tests: prefix ready in $((SECONDS - started)) s ($("$wine" --version))"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
program=$(winpath "$(dirname "$exe")/SAMPLE.MOT")
failures=0
out="$work/cli.out"

# Starts kestro2-sim with the given options for one job and maps its
# pseudo-terminal to COM5.
start_sim() {
  "$sim" --once "$@" >"$work/sim.out" 2>"$work/sim.err" &
  simPid=$!
  for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
  local pty
  pty=$(head -n 1 "$work/sim.out")
  [ -c "$pty" ] || { echo "wine tests: kestro2-sim did not start: $(cat "$work/sim.err")" >&2; exit 1; }
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com5"
}
stop_sim() {
  [ -n "$simPid" ] && kill "$simPid" 2>/dev/null
  wait "$simPid" 2>/dev/null
  simPid=""
}
# The simulator's exit status once its one job is over (124: it did not end).
sim_status() {
  local i
  for i in $(seq 100); do kill -0 "$simPid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$simPid" 2>/dev/null; then stop_sim; return 124; fi
  wait "$simPid"
  local rc=$?
  simPid=""
  return $rc
}
# cli LIMIT ARGS...: kestro2-cli.exe under Wine, output in $out, status in $rc.
cli() {
  local limit=$1
  shift
  timeout --kill-after=5 "$limit" "$wine" "$exe" "$@" >"$out" 2>&1
  rc=$?
}
check() {  # check NAME CONDITION-TEXT TEST...
  local name=$1 what=$2
  shift 2
  if "$@"; then return 0; fi
  echo "FAIL $name: $what (exit status $rc)"
  sed 's/^/    | /' "$out"
  failures=$((failures + 1))
  return 1
}
has() { grep -qF -- "$1" "$out"; }
pass() { echo "ok   $1 ($(($SECONDS - caseStart)) s)"; }

# ---- write and verify, both families with a writing program ----------------
for family in classic:SIMCLS.KSI command2:SIMCMD2.KSI; do
  caseStart=$SECONDS
  name="write+verify ${family%%:*}"
  start_sim --family "${family%%:*}"
  cli 60 write --ksi "${family#*:}" --port COM5 --verify --no-reset-prompt --lang en "$program"
  sim_status; simRc=$?
  check "$name" "completes" [ "$rc" -eq 0 ] &&
    check "$name" "says so" has "Writing is finished completely." &&
    check "$name" "the target's job completed (kestro2-sim exit $simRc)" [ "$simRc" -eq 0 ] &&
    pass "$name"
done

# ---- a dump, with the program and the dump under a Japanese folder name -----
caseStart=$SECONDS
name="dump under a Japanese folder"
folder="$work/書き込み テスト"
mkdir -p "$folder"
cp "$(dirname "$exe")/SAMPLE.MOT" "$folder/"
start_sim --family command2
cli 60 write --ksi SIMCMD2.KSI --port COM5 --verify --dump "$(winpath "$folder/読み出し.txt")" \
  --no-reset-prompt --lang en "$(winpath "$folder/SAMPLE.MOT")"
sim_status
check "$name" "completes" [ "$rc" -eq 0 ] &&
  check "$name" "writes the dump there" [ -s "$folder/読み出し.txt" ] &&
  check "$name" "the dump is hexadecimal lines from address 0" grep -q '^00000000 ' "$folder/読み出し.txt" &&
  pass "$name"

# ---- a target that never answers: a clear failure, no hang ------------------
caseStart=$SECONDS
name="silent target"
start_sim --family classic --fault silent
cli 60 write --ksi SIMCLS.KSI --port COM5 --no-reset-prompt --lang en "$program"
stop_sim
check "$name" "fails with status 1 (124: it hung)" [ "$rc" -eq 1 ] &&
  check "$name" "says the communication failed" has "Communication failed." &&
  pass "$name"

# ---- Ctrl-C: Wine turns SIGINT into the console's Ctrl-C event --------------
caseStart=$SECONDS
name="Ctrl-C"
start_sim --family classic --pace
timeout --kill-after=5 60 "$wine" "$exe" write --ksi SIMCLS.KSI --port COM5 --no-reset-prompt --lang en "$program" \
  >"$out" 2>&1 &
cliPid=$!
for _ in $(seq 200); do has "Writing user program..." && break; sleep 0.05; done
interrupted=$SECONDS
# The Wine process is the child of timeout.
kill -INT "$(pgrep -P "$cliPid" | head -n 1)" 2>/dev/null
wait "$cliPid"
rc=$?
took=$((SECONDS - interrupted))
stop_sim
check "$name" "ends with status 1" [ "$rc" -eq 1 ] &&
  check "$name" "says the job was cancelled" has "Writing is canceled." &&
  check "$name" "ends promptly (took $took s)" [ "$took" -le 5 ] &&
  pass "$name"

# ---- a port in use by another write: refused with the system's reason -------
caseStart=$SECONDS
name="port in use"
start_sim --family classic --pace
"$wine" "$exe" write --ksi SIMCLS.KSI --port COM5 --no-reset-prompt --lang en "$program" >"$work/first.out" 2>&1 &
firstPid=$!
for _ in $(seq 200); do grep -qF "Sending writing program." "$work/first.out" && break; sleep 0.05; done
cli 30 write --ksi SIMCLS.KSI --port COM5 --no-reset-prompt --lang en "$program"
kill -INT "$firstPid" 2>/dev/null
wait "$firstPid"
stop_sim
check "$name" "fails with status 1" [ "$rc" -eq 1 ] &&
  check "$name" "cannot open the port" has "通信ポートがオープンできません" &&
  check "$name" "names the port and the system's reason" grep -qE '^COM5: .+' "$out" &&
  pass "$name"

# ---- the line goes away in the middle of the write: a failure, no hang ------
caseStart=$SECONDS
name="line closed mid-write"
start_sim --family classic --fault disconnect-after=5
cli 60 write --ksi SIMCLS.KSI --port COM5 --no-reset-prompt --lang en "$program"
stop_sim
check "$name" "fails with status 1 (124: it hung)" [ "$rc" -eq 1 ] &&
  # Wine notices a vanished pseudo-terminal only now and then: the read
  # that finds nothing ends the write as a silent target then.
  check "$name" "says the communication failed or the target went silent" \
    grep -qE "Communication to the target was failed\.|No response from the target cpu\." "$out" &&
  pass "$name"

# ---- COM ports that do not exist: the message with the system's reason ------
for port in 'COM9' '\\.\COM12'; do
  caseStart=$SECONDS
  name="no such port $port"
  cli 30 write --ksi SIMCLS.KSI --port "$port" --no-reset-prompt --lang en "$program"
  check "$name" "fails with status 1" [ "$rc" -eq 1 ] &&
    check "$name" "cannot open the port" has "通信ポートがオープンできません" &&
    check "$name" "names the port and the system's reason" grep -qE "^$(printf '%s' "$port" | sed 's/\\/\\\\/g; s/\./\\./g'): .+" "$out" &&
    pass "$name"
done

# ---- serial numbers: the counter's lock and its replacement on Windows ------
caseStart=$SECONDS
name="serial numbers from a counter"
counter="$work/serial.counter"
start_sim --family classic
cli 60 write --ksi SIMCLS.KSI --port COM5 --verify --no-reset-prompt --lang en --serial 7FFC:u32le \
  --serial-counter "$(winpath "$counter")" --serial-start 41 --report "$(winpath "$work/serial.jsonl")" "$program"
sim_status; simRc=$?
first=$rc
# A port that is not there: the board's number was taken before, and is burnt.
cli 30 write --ksi SIMCLS.KSI --port COM9 --no-reset-prompt --lang en --serial 7FFC:u32le \
  --serial-counter "$(winpath "$counter")" --report "$(winpath "$work/serial.jsonl")" "$program"
check "$name" "the first board completes (its target: exit $simRc)" [ "$first" -eq 0 ] && [ "$simRc" -eq 0 ] &&
  check "$name" "the second fails on its port" [ "$rc" -eq 1 ] &&
  check "$name" "the counter goes on after both numbers" grep -qx 'next 43' "$counter" &&
  check "$name" "the report has 41, then 42" grep -q '"serial":41,' "$work/serial.jsonl" &&
  check "$name" "... and 42" grep -q '"serial":42,' "$work/serial.jsonl" &&
  check "$name" "no temporary file stays" [ ! -e "$counter.tmp" ] &&
  pass "$name"

# ---- a page's settings from the registry, as the window stores them ---------
caseStart=$SECONDS
name="--page from the registry"
# String values, as the window writes them; list entry 4 is COM5.
printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Harrowmint\kestro2\Config1]' \
  '"KSIfile"="SIMCMD2.KSI"' '"Port"="4"' '"OptVer"="1"' '' >"$work/page.reg"
"$wine" reg import "$(winpath "$work/page.reg")" >/dev/null 2>&1
start_sim --family command2
cli 60 write --page 1 --no-reset-prompt --lang en "$program"
sim_status; simRc=$?
check "$name" "completes on the stored port with the stored file" [ "$rc" -eq 0 ] &&
  check "$name" "verifies as the stored page says" has "Verifing...(Transfer)" &&
  check "$name" "the target's job completed" [ "$simRc" -eq 0 ] &&
  pass "$name"

# ---- a board behind a device server: Winsock and the RFC 2217 client ---------
caseStart=$SECONDS
name="write via rfc2217://"
"$sim" --once --family classic --rfc2217 0 >"$work/sim.out" 2>"$work/sim.err" &
simPid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
url=$(head -n 1 "$work/sim.out")
cli 60 write --ksi SIMCLS.KSI --port "$url" --verify --fast 4 --brr 4 --no-reset-prompt --lang en "$program"
sim_status; simRc=$?
check "$name" "completes, fast transfer included" [ "$rc" -eq 0 ] &&
  check "$name" "says so" has "Writing is finished completely." &&
  check "$name" "the target's job completed (kestro2-sim exit $simRc)" [ "$simRc" -eq 0 ] &&
  pass "$name"
caseStart=$SECONDS
name="rfc2217:// refused"
cli 30 write --ksi SIMCLS.KSI --port "$url" --no-reset-prompt --lang en "$program"
check "$name" "fails with status 1" [ "$rc" -eq 1 ] &&
  check "$name" "names the port and the system's reason" grep -qF "$url: " "$out" &&
  pass "$name"

# ---- ports: the system's serial-port map ------------------------------------
caseStart=$SECONDS
name="ports"
"$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v KestroSim /d COM5 /f >/dev/null 2>&1
cli 30 ports
check "$name" "lists COM5 from the serial-port map" grep -qP '^COM5\r?$' "$out" && pass "$name"

echo "wine tests: $((SECONDS - started)) s in all"
if [ "$failures" -gt 0 ]; then
  echo "wine tests: $failures failed"
  exit 1
fi
echo "wine tests: all passed"
