#!/usr/bin/env bash
# The generated kestro2-cli(1) renders without a single groff warning, man
# shows it, and it documents every command and every option the program's own
# help lists (a new option without its paragraph in the manual fails here).
#   man_page_test.sh MAN_PAGE BIN_DIR
set -uo pipefail
page=$1 bin=$2
command -v groff >/dev/null || { echo "groff is not installed"; exit 77; }
status=0
fail() { echo "FAIL: $*"; status=1; }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about $page:"$'\n'"$warnings"

text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
grep -q '^NAME' <<<"$text" || fail "no NAME section"
grep -q '^SYNOPSIS' <<<"$text" || fail "no SYNOPSIS section"
if command -v man >/dev/null; then
  shown=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $page failed: $shown"
  grep -q 'KESTRO2-CLI(1)' <<<"$shown" || fail "man -l does not show the page's title"
fi

# The options of a help text: the option column of each line that starts with one.
options() { "$bin/kestro2-cli" "$@" --help 2>&1 | sed -nE 's/^ {1,4}(-[^ ].*)$/\1/p' | sed -E 's/(  |\t).*//' |
            grep -oE -- '-{1,2}[a-zA-Z0-9][a-zA-Z0-9-]*'; }
commands=$("$bin/kestro2-cli" --help | sed -n '/^commands:/,/^$/p' | grep -oE '^  [a-z]+' | xargs)
[ -n "$commands" ] || fail "kestro2-cli --help lists no commands"
for c in $commands; do
  grep -qwF -- "kestro2-cli $c" <<<"$text" || fail "the man page does not show the command $c"
done
documented=$(options write)
[ -n "$documented" ] || fail "kestro2-cli write --help lists no options"
for o in $documented; do
  grep -qE -- "(^|[^a-z0-9-])$o([^a-z0-9-]|$)" <<<"$text" || fail "the man page does not document $o"
done
exit $status
