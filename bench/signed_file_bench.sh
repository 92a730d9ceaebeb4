#!/usr/bin/env bash
# A signed save of a large document through the real host and extensions,
# beside writing the same number of bytes to a plain file and md5sum of them;
# then opening the signed file again with every signature checked, beside
# md5sum of that file.
#
# Usage: bench/signed_file_bench.sh [BIN_DIR [MiB]]
#        (defaults build/release/bin and 1024)
#
# What runs: the setup of host/demo.sh (a certificate made with openssl and
# imported with zrv-keys, a zrv-authd on loopback), then one plotara session
# builds a document of about MiB and saves it four times: twice signed
# (`save big.sigcht`, `save big-2.sigcht`, the sign-document,
# authorization-check, signing and password dialogs answered by the script,
# each looked at after the drivers' 300 ms of a person's reaction), then twice
# plain (`save big.zemcht`, `save big-2.zemcht`). A Plotara
# document keeps its samples as block counts only, so the bulk is the channel
# titles: four titles of random base64 text, a quarter of MiB each.
#
# How it times: every line plotara prints is stamped as it arrives. A save's
# time runs from the last line of the `status` just before it to its
# "Saved PATH." line, so building the document is never counted; of each
# kind the better save counts. The reference then copies the plain file's
# bytes (page cache to a new plain file, cp) and runs md5sum on the copy; it
# is timed twice, the better one counts. The disk of this machine varies from
# run to run: both sides get the same two tries.
#
# How to read it: ratio = signed save / reference. 1.0 means signing costs no
# more than writing the bytes once and hashing them once with MD5; the goal
# is 1.1 or less. The plain save's ratio says how much of it the host's own
# writing takes. The signed save is also given without the script's 300 ms
# looks at each new dialog (a person's reaction, not the program's work), and
# against a durable reference: a save reaches the disk before it replaces a
# file, and cp alone leaves the copy in memory. Nothing is asserted: the
# figures are printed.
#
# The open: a second plotara session opens the signed file (`answer
# continue`, `open big.sigcht`). Its time runs from the session's first line
# to "Opened PATH."; the check's time from the signature-status dialog's
# appearance (its first transcript line plus the 300 ms a person takes to
# look) to its summary "All signature checks are okay." (seen at the
# dialog's next 333 ms poll, so it may count up to 0.33 s more). The reference is md5sum of the signed file,
# best of two. ratio = open / md5sum; the goal for the check is 0.95 or less
# (MD5 and SHA-1 of the signed bytes are computed side by side, in one read).
# zrv-verify then runs the same checks on the file without the host (and
# without the dialog's polling), timed against the same md5sum.
#
# Disk: about 5 x MiB in a folder under TMPDIR (checked first); memory:
# plotara holds several copies of the document (about 5.5 x MiB measured). The folder,
# the server and everything else started here go away however it ends.
set -euo pipefail
export LC_ALL=C

bin=$(cd "${1:-build/release/bin}" && pwd)
mib=${2:-1024}
[[ "$mib" =~ ^[0-9]+$ && "$mib" -ge 4 ]] || { echo "signed_file_bench: MiB must be a number of at least 4" >&2; exit 2; }
for tool in plotara zrv-keys zrv-authd zrv-regsvr zrv-verify; do
  [ -x "$bin/$tool" ] || { echo "signed_file_bench: $bin/$tool is missing (build it first)" >&2; exit 2; }
done

parent=${TMPDIR:-/tmp}
need_kib=$(( (5 * mib + 256) * 1024 ))
free_kib=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "signed_file_bench: $parent has $((free_kib / 1024)) MiB free; a $mib MiB document needs $((need_kib / 1024)) MiB." >&2
  echo "Free some space, point TMPDIR elsewhere, or give a smaller size (bench/signed_file_bench.sh BIN_DIR MiB)." >&2
  exit 2
fi
avail_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if [ "$avail_kib" -lt $(( 7 * mib * 1024 )) ]; then
  echo "signed_file_bench: only $((avail_kib / 1024)) MiB of memory available; plotara needs about $((7 * mib)) MiB here." >&2
  exit 2
fi

work=$(mktemp -d "$parent/signed-file-bench.XXXXXX")
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck source=host/signing-setup.sh
. "$(cd "$(dirname "$0")/.." && pwd)/host/signing-setup.sh"
set_up_signing "$bin" "$work" "Benny Bench" benny@example.org >/dev/null

# The session, on plotara's standard input (no script file on disk). Each
# title is base64 of random bytes: it holds no backslash, so it is stored as
# it is, and nothing along the way can compress it away.
title_bytes=$(( mib * 1024 * 1024 * 3 / 16 ))
session() {
  echo new
  echo "sample 3 500"
  for channel in 1 2 3 4; do
    printf 'rename %d ' "$channel"
    head -c "$title_bytes" /dev/urandom | base64 -w0
    echo
  done
  for signed in big big-2; do
    echo status
    echo "row Benny Bench"
    echo "fill 1 Benny Bench"
    echo "fill 2 Approval"
    echo "password-file $work/pki/key-password"
    echo "save $work/$signed.sigcht"
  done
  echo status
  echo "save $work/big.zemcht"
  echo status
  echo "save $work/big-2.zemcht"
}

echo "== signed_file_bench: a document of about $mib MiB, saved signed and plain by plotara ($bin)"
# Each line of plotara's output gets the time it arrived (seconds, microseconds).
session | "$bin/plotara" --app-dir "$work/app" --home "$work/home" run - 2>&1 |
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/session.log"

# A save's start: the last status line before it; its end: its "Saved PATH." line.
# stamp_of PATTERN N: the time of the N-th line matching PATTERN (an awk regular expression).
stamp_of() {
  awk -v want="$1" -v nth="$2" '{ t = substr($0, 1, index($0, " ") - 1); line = substr($0, index($0, " ") + 1) }
    line ~ want && ++n == nth { print t; exit }' "$work/session.log"
}
# save_times N NAME: the N-th save's start and end (its status is the N-th), saved as NAME.
save_times() {
  local start end
  start=$(stamp_of '^  ZRV Document: ' "$1")
  end=$(stamp_of "^Saved .*/$2[.]$" 1)
  if [ -z "$start" ] || [ -z "$end" ] || [ ! -f "$work/$2" ]; then
    echo "signed_file_bench: the session did not save $2; its output:" >&2
    cut -c1-300 "$work/session.log" >&2
    exit 1
  fi
  echo "$start $end"
}
# Dialogs shown between two times, and of them those that came up new (a
# dialog written out again after a row was picked in it is the same one): the
# script looks at each new one after the drivers' 300 ms of a person's reaction.
dialogs_between() {
  awk -v a="$1" -v b="$2" '{ t = substr($0, 1, index($0, " ") - 1); line = substr($0, index($0, " ") + 1) }
    t > a && t < b && line ~ /^\[(dialog|message box)\]/ { n++; if (line != last) fresh++; last = line }
    END { print n + 0, fresh + 0 }' "$work/session.log"
}
# (a save that is missing ends the run in its command substitution)
times=$(save_times 1 big.sigcht)
read -r s1_start s1_end <<<"$times"
times=$(save_times 2 big-2.sigcht)
read -r s2_start s2_end <<<"$times"
times=$(save_times 3 big.zemcht)
read -r p1_start p1_end <<<"$times"
times=$(save_times 4 big-2.zemcht)
read -r p2_start p2_end <<<"$times"
read -r d1 nd1 < <(dialogs_between "$s1_start" "$s1_end")
read -r d2 nd2 < <(dialogs_between "$s2_start" "$s2_end")
# work_of START END NEW: a save's seconds without the script's looks at its new dialogs.
work_of() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.3f", b - a - n * 0.3 }'; }
w1=$(work_of "$s1_start" "$s1_end" "$nd1")
w2=$(work_of "$s2_start" "$s2_end" "$nd2")
# Of each kind the save that took less of the program's own time counts.
if awk -v x="$w1" -v y="$w2" 'BEGIN { exit !(x <= y) }'; then
  signed_start=$s1_start signed_end=$s1_end dialogs=$d1 new_dialogs=$nd1 signed_work=$w1 signed_other=$w2
else
  signed_start=$s2_start signed_end=$s2_end dialogs=$d2 new_dialogs=$nd2 signed_work=$w2 signed_other=$w1
fi
read -r plain_start plain_end < <(awk -v a="$p1_start" -v b="$p1_end" -v c="$p2_start" -v d="$p2_end" \
  'BEGIN { if (b - a <= d - c) print a, b; else print c, d }')
# The signed save's transcript, each line with the seconds since the save began.
echo "-- the better signed save as plotara printed it (seconds since it began):"
awk -v a="$signed_start" -v b="$signed_end" '{ t = substr($0, 1, index($0, " ") - 1) }
  t >= a && t <= b { printf "%8.3f  %s\n", t - a, substr($0, index($0, " ") + 1, 110) }' "$work/session.log"
signed_size=$(stat -c %s "$work/big.sigcht")
plain_size=$(stat -c %s "$work/big.zemcht")
rm -f "$work/big-2.sigcht" "$work/big-2.zemcht"

# best_of_two CMD...: the shorter of two runs of CMD (output dropped), in seconds.
best_of_two() {
  local best="" start end took
  for _ in 1 2; do
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    best=$(awk -v t="$took" -v b="$best" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  echo "$best"
}

# The signed file opened again, its signatures checked; then md5sum of it.
printf 'answer continue\nopen %s\n' "$work/big.sigcht" |
  "$bin/plotara" --app-dir "$work/app" --home "$work/home" run - 2>&1 | {
    printf '%s %s\n' "$EPOCHREALTIME" "(session begins)"
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
  } >"$work/open.log" || true  # a failed open is reported below, with its output
open_at() {
  awk -v want="$1" '{ t = substr($0, 1, index($0, " ") - 1); line = substr($0, index($0, " ") + 1) }
    line ~ want { print t; exit }' "$work/open.log"
}
open_start=$(open_at '^[(]session begins[)]$')
open_end=$(open_at "^Opened .*/big[.]sigcht[.]$")
check_start=$(open_at '^\[dialog\] Signature Status$')
# The checks end when the dialog, done with its work, is written out again with its summary.
check_end=$(open_at '^  All signature checks are okay[.]$')
if [ -z "$open_end" ] || [ -z "$check_start" ] || [ -z "$check_end" ]; then
  echo "signed_file_bench: the signed file did not open with every check passed; its output:" >&2
  cut -c1-300 "$work/open.log" >&2
  exit 1
fi
open_best=$(best_of_two md5sum "$work/big.sigcht")
# The same checks without the host: zrv-verify of the signed file (the user's
# stores trust the root, as in the session).
verify_start=$EPOCHREALTIME
"$bin/zrv-verify" "$work/big.sigcht" >"$work/verify.log" 2>&1 || {
  echo "signed_file_bench: zrv-verify did not pass the signed file:" >&2
  cat "$work/verify.log" >&2
  exit 1
}
verify_end=$EPOCHREALTIME
rm -f "$work/big.sigcht"

# The reference: the plain file's bytes copied to a new plain file, then
# md5sum of the copy; and the same made durable, as a save is before it
# replaces a file: the copy synced to the disk (sync FILE) before md5sum.
copy_and_hash() {
  rm -f "$work/reference.bin"
  cp "$work/big.zemcht" "$work/reference.bin"
  [ "${1:-}" != durable ] || sync "$work/reference.bin"
  md5sum "$work/reference.bin"
}
best=$(best_of_two copy_and_hash)
durable=$(best_of_two copy_and_hash durable)
rm -f "$work/reference.bin"

awk -v s0="$signed_start" -v s1="$signed_end" -v p0="$plain_start" -v p1="$plain_end" -v r="$best" \
  -v ss="$signed_size" -v ps="$plain_size" -v d="$dialogs" -v nd="$new_dialogs" -v rd="$durable" -v so="$signed_other" -v work="$signed_work" 'BEGIN {
  signed = s1 - s0; plain = p1 - p0
  printf "document: plain file %d bytes (%.1f MiB), signed file %d bytes (%.1f MiB)\n", ps, ps / 1048576, ss, ss / 1048576
  printf "signed save, the better of 2 (%d dialogs shown, %d of them new): %8.3f s\n", d, nd, signed
  printf "  of it the script waiting as a person would (%d x 300 ms): %.3f s; the rest: %.3f s (the other save: %.3f s)\n", nd, nd * 0.3, work, so
  printf "plain save, the better of 2:                   %8.3f s\n", plain
  printf "reference (cp + md5sum of %d bytes, best of 2): %8.3f s\n", ps, r
  printf "ratio signed / reference: %.2f (goal 1.1 or less); without the waits: %.2f; plain / reference: %.2f\n", signed / r, work / r, plain / r
  printf "durable reference (cp + sync of the copy + md5sum, best of 2): %8.3f s; signed without the waits / it: %.2f\n", rd, work / rd
}'
awk -v o0="$open_start" -v o1="$open_end" -v c0="$check_start" -v c1="$check_end" -v r="$open_best" 'BEGIN {
  printf "open of the signed file, checks included:      %8.3f s\n", o1 - o0
  check = c1 - c0 + 0.3
  printf "signature check (dialog shown to all passed):  %8.3f s\n", check
  printf "reference (md5sum of the signed file, best of 2): %8.3f s\n", r
  printf "ratio check / reference: %.2f (goal 0.95 or less); open / reference: %.2f\n", check / r, (o1 - o0) / r
}'
awk -v v0="$verify_start" -v v1="$verify_end" -v r="$open_best" 'BEGIN {
  printf "zrv-verify of the signed file (same checks, no host): %8.3f s, ratio %.2f to md5sum\n", v1 - v0, (v1 - v0) / r
}'
