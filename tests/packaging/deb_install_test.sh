#!/usr/bin/env bash
# The .deb as a user gets it: made by cpack from a build tree (or given),
# unpacked with dpkg-deb -x into a temporary root (no root needed), checked
# for its files, and its own kestro2-cli writing and verifying its own sample
# program into its own kestro2-sim over a pseudo-terminal, with the installed
# sample data.
#   deb_install_test.sh BUILD_DIR [PACKAGE.deb]
set -uo pipefail
build=$1 deb=${2:-}
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
work=$(mktemp -d)
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
die() { echo "FAIL: $*"; exit 1; }

if [ -z "$deb" ]; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; die "cpack failed"; }
  deb=$(ls "$work"/cpack/*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || { cat "$work/cpack.log"; die "cpack made no .deb"; }
fi
info=$(dpkg-deb --info "$deb") || die "dpkg-deb cannot read $deb"
grep -q '^ Package: kestro2$' <<<"$info" || die "the package is not named kestro2:"$'\n'"$info"
grep -q '^ Depends: .*libc6' <<<"$info" || die "the package does not depend on the C library:"$'\n'"$info"

root=$work/root
dpkg-deb -x "$deb" "$root" || die "dpkg-deb -x failed"
# The install prefix is the build's (/usr from scripts/package, /usr/local by default).
cli=$(find "$root" -path '*/bin/kestro2-cli' | head -n1)
[ -n "$cli" ] || die "the package holds no bin/kestro2-cli"
prefix=${cli%/bin/kestro2-cli}
expected=(bin/kestro2-cli bin/kestro2-sim
          share/kestro2/SIMCLS.KSI share/kestro2/K2SIMCLS.BIN share/kestro2/SAMPLE.MOT
          share/kestro2/manual.html share/doc/kestro2/manual.html share/doc/kestro2/README.Debian
          share/man/man1/kestro2-cli.1.gz share/bash-completion/completions/kestro2-cli)
if [ -e "$prefix/bin/kestro2" ]; then
  expected+=(share/applications/kestro2.desktop share/icons/hicolor/scalable/apps/kestro2.svg)
fi
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || die "the package lacks ${prefix#$root}/$f; it holds:"$'\n'"$(cd "$root" && find . -type f | sort)"
done
man_page=$(zcat "$prefix/share/man/man1/kestro2-cli.1.gz")
grep -q '^\.TH KESTRO2-CLI 1' <<<"$man_page" || die "the man page is not kestro2-cli(1)"

# The installed programs with nothing of the build tree or the user's own files.
unset KESTRO2_HOME KESTRO2_PORT KESTRO2_KSI XDG_DATA_HOME
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
share=$prefix/share/kestro2
"$prefix/bin/kestro2-sim" --family classic >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
dev=""
for _ in $(seq 1 100); do
  dev=$(grep -m1 -o '^/dev/pts/[0-9]*' "$work/sim.out" 2>/dev/null)
  [ -n "$dev" ] && break
  sleep 0.1
done
[ -n "$dev" ] || die "the installed kestro2-sim did not start: $(cat "$work/sim.err")"

"$prefix/bin/kestro2-cli" write --lang en --ksi "$share/SIMCLS.KSI" --port "$dev" \
  --baud-index 4 --verify --no-reset-prompt "$share/SAMPLE.MOT" >"$work/cli.out" 2>&1
rc=$?
[ $rc -eq 0 ] || die "the installed kestro2-cli write ended with $rc:"$'\n'"$(cat "$work/cli.out")"
grep -q 'Writing is finished completely.' "$work/cli.out" ||
  die "the write did not say it finished:"$'\n'"$(cat "$work/cli.out")"
# Installed programs keep what they write in the user's data folder, not in bin/.
[ -d "$HOME/.local/share/kestro2" ] || die "the installed kestro2-cli made no user data folder"
echo "installed $(basename "$deb"): wrote and verified SAMPLE.MOT into the simulated target on $dev"
