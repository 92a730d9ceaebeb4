#!/usr/bin/env bash
# The suite's main job, end to end: a local authorization server on
# loopback, a signing certificate made with the openssl program and put into
# the user's stores with zrv-keys, then plotara runs host/demo-session.txt
# (a new ZRV document, recorded data, edits, a signed save, the audit log
# exported). Usage: host/demo.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
rm -rf "$out"
mkdir -p "$out"/home "$out"/machine "$out"/app "$out"/pki
out=$(cd "$out" && pwd)
export ZRV_HOME="$out/home" ZRV_MACHINE_DIR="$out/machine"

echo "== A signing certificate for Dana Demo, issued by a demo root"
(
  cd "$out/pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj "/CN=ZRV Demo Root" -days 30 \
    -addext basicConstraints=critical,CA:TRUE -out root.pem
  openssl req -newkey rsa:2048 -nodes -keyout dana.key -subj "/CN=Dana Demo/emailAddress=dana@example.org" \
    -out dana.csr
  openssl x509 -req -in dana.csr -CA root.pem -CAkey root.key -CAcreateserial -days 20 -out dana.pem
  openssl pkcs12 -export -inkey dana.key -in dana.pem -passout pass:demo-pfx -out dana.p12
  echo demo-pfx > pfx-password
  echo "demo key password" > key-password
) >/dev/null 2>&1
"$bin/zrv-keys" trust "$out/pki/root.pem"
"$bin/zrv-keys" import "$out/pki/dana.p12" --protection high \
  --password-file "$out/pki/pfx-password" --key-password-file "$out/pki/key-password"

# The login the suite signs as: the computer's name, upper case, and the account.
host=$(hostname | cut -d. -f1 | tr '[:lower:]' '[:upper:]')
login="$host\\$(id -un)"

echo "== The authorization server, with Dana Demo's certificate registered for $login"
db="$out/authd.db"
"$bin/zrv-authd" admin init --db "$db" >/dev/null
"$bin/zrv-authd" admin add-user "$login" "Dana Demo" --db "$db"
"$bin/zrv-authd" admin register-cert "$login" "$out/pki/dana.pem" --db "$db"
"$bin/zrv-authd" serve --db "$db" --listen 127.0.0.1:0 >"$out/authd.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^zrv-authd listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/authd.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "zrv-authd did not start:"; cat "$out/authd.log"; exit 1; }
echo "   listening on 127.0.0.1:$port"
printf '[AuthServer]\nHost=127.0.0.1\nPort=%s\n' "$port" >"$out/app/ZRVServer.ini"
printf 'Authorship\nReview\nApproval\n' >"$out/app/SigPurposes.ini"

echo "== plotara runs the demo session"
"$bin/plotara" --app-dir "$out/app" --home "$out/home" run host/demo-session.txt
echo "== The server granted:"
"$bin/zrv-authd" admin grants --db "$db"
echo "== demo-out/ holds:"
echo "   recording.sigcht, recording-reviewed.sigcht   the document signed, then signed again"
echo "   audit-log.xml, audit-log.xhtml, audit-log.txt  its audit log"
echo "   pki/           the demo root and Dana Demo's certificate, key and PFX (passwords in plain files)"
echo "   authd.db, authd.log   the authorization server's database and output"
echo "   home/, machine/, app/ the per-user stores, the machine's registry, the host program folder"
