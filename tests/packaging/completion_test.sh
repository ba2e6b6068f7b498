#!/usr/bin/env bash
# The bash completion of kestro2-cli, sourced into bash and asked as bash asks
# it (COMP_WORDS split at "=" as COMP_WORDBREAKS does), with the real program
# on PATH for its options and a folder of files and fake devices.
#   completion_test.sh COMPLETION_FILE BIN_DIR
set -u
completion=$1 bin=$(cd "$2" && pwd)
# shellcheck source=/dev/null
source "$completion"
export PATH="$bin:$PATH" LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dev/serial/by-id" "$work/files/boards"
touch "$work"/dev/{ttyUSB0,ttyACM1,ttyS0,null} "$work/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0"
cd "$work/files" || exit 1
touch MYCPU.KSI lower.ksi program.mot prog.hex notes.txt
printf 'KS2\n0\n"TWO RATES"\n"W.BIN"\n2\n9600 "9600bps"\n38400 "38400bps"\n0\n128\n7FFF\n' > boards/TWO.KSI
export _KESTRO2_DEV_ROOT=$work/dev
D=$work/dev
status=0

# expect "SORTED EXPECTED WORDS" WORD... : completes the last word.
expect() {
  local expected
  expected=$(printf '%s\n' $1 | sort | xargs)
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _kestro2_cli 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: completing '$*' gave '$got', expected '$expected'"
    status=1
  fi
}

registered=$(complete -p kestro2-cli 2>&1)
[[ $registered == *"-F _kestro2_cli kestro2-cli"* ]] || { echo "FAIL: not registered for kestro2-cli: $registered"; status=1; }

by_id=$D/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0
expect "write"                               kestro2-cli wr
expect "descramble"                          kestro2-cli de
expect "station"                             kestro2-cli st
expect "--watch --watch-dir"                 kestro2-cli station --watc
expect "boards"                              kestro2-cli station --watch-dir b
expect "boards prog.hex program.mot"         kestro2-cli station --match "usb-*" ""
expect "--verify"                            kestro2-cli write --verif
expect "--ksi"                               kestro2-cli write --ks
expect "MYCPU.KSI boards lower.ksi"          kestro2-cli write --ksi ""
expect "MYCPU.KSI boards lower.ksi"          kestro2-cli write -k ""
expect "MYCPU.KSI"                           kestro2-cli write --ksi = M
expect "MYCPU.KSI boards lower.ksi"          kestro2-cli info ""
expect "boards prog.hex program.mot"         kestro2-cli write --verify ""
expect "auto $by_id $D/ttyACM1 $D/ttyS0 $D/ttyUSB0" kestro2-cli write --port ""
expect "auto $by_id $D/ttyACM1 $D/ttyS0 $D/ttyUSB0" kestro2-cli write -p ""
expect "$D/ttyUSB0"                          kestro2-cli write --port = "$D/ttyU"
expect "$D/ttyUSB0,$D/ttyACM1"               kestro2-cli write --ports "$D/ttyUSB0,$D/ttyA"
expect "en ja"                               kestro2-cli write --lang =
expect "0 1 2"                               kestro2-cli write --timeout-bi ""
expect ""                                    kestro2-cli write --brr ""
expect ""                                    kestro2-cli write --serial ""
expect ""                                    kestro2-cli write --retries ""
expect "MYCPU.KSI boards lower.ksi notes.txt prog.hex program.mot" kestro2-cli write --serial-counter ""
expect "9600 38400"                          kestro2-cli write -k boards/TWO.KSI -p x --baud ""
expect "38400"                               kestro2-cli write --ksi = boards/TWO.KSI -b 3
expect "9600 19200 38400 57600 115200 230400" kestro2-cli write --baud ""
expect "--events"                            kestro2-cli write --even
expect "--log-utf8"                          kestro2-cli write --log-u
expect "notes.txt"                           kestro2-cli write --events no
exit $status
