#!/usr/bin/env bash
# The suite's main job, end to end: a local authorization server on
# loopback, a signing certificate made with the openssl program and put into
# the user's stores with zrv-keys (host/signing-setup.sh), then plotara runs
# host/demo-session.txt (a new ZRV document, recorded data, edits, a signed
# save, another edit and signature, the audit log exported, and the signed
# file opened again with its signatures checked, the document and its audit
# log printed to PDF). A required-information form asks the operator before
# the recording; the browser engine that shows it and lays out the printed
# audit log needs a display, a virtual one (Xvfb) when there is none.
# Usage: host/demo.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=host/signing-setup.sh
. "$here/signing-setup.sh"

server=""
trap '[ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }' EXIT

echo "== Dana Demo's signing certificate, the authorization server with it registered"
set_up_signing "$bin" "$out" "Dana Demo" dana@example.org >"$out/login"
echo "   $(cat "$out/login") on 127.0.0.1:$port"

# The workstation checklist against the same server; a row that does not
# pass is shown and the demo goes on, since the session below says more.
echo "== vettra checks this workstation against the server"
"$bin/vettra" --once --app-dir "$out/app" || echo "   (vettra: not every check passed, exit status $?)"

echo "== plotara runs the demo session"
templates="$out/app/Required Information Templates"
mkdir -p "$templates"
cp "$here/demo-reason.recordStart.zemRIT" "$templates/reason.recordStart.zemRIT"
"$here/../tests/tools/with_display.sh" "$bin/plotara" --app-dir "$out/app" --home "$out/home" run host/demo-session.txt
echo "== The server granted:"
"$bin/zrv-authd" admin grants --db "$out/authd.db"
echo "== demo-out/ holds:"
echo "   recording.sigcht, recording-reviewed.sigcht   the document signed, then signed again"
echo "   audit-log.xml, audit-log.xhtml, audit-log.txt  its audit log"
echo "   recording.pdf, audit-log.pdf                   both printed, the compliance footer on every page"
echo "   recording-page1.png, audit-log-page1.png       their first pages as images"
echo "   pki/           the root and Dana Demo's certificate, key and PFX (passwords in plain files)"
echo "   authd.db, authd.log   the authorization server's database and output"
echo "   home/, machine/, app/ the per-user stores, the machine's registry, the host program folder"
