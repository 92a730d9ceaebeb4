# shellcheck shell=bash
# Sourced by host/demo.sh and bench/signed_file_bench.sh: everything a signed
# save needs, for one person, in a folder of its own.
#
#   set_up_signing BIN_DIR DIR "FULL NAME" EMAIL
#
# DIR gets home/, machine/ (exported as ZRV_HOME and ZRV_MACHINE_DIR), pki/
# with a root and the person's certificate made by the openssl program
# (root.pem, signer.pem, signer.p12; the PFX's and the key's passwords in
# pfx-password and key-password), the root trusted and the PFX imported with
# zrv-keys (high protection), the machine's key-cache policy registered with
# zrv-regsvr as an installer does (libenrolla.so: no unlocked key is kept,
# so each signature asks for the key's password and the signing dialog sees
# the prompt), the authorization server's database authd.db
# with the person registered for the login the suite signs as, zrv-authd
# serving it on a free loopback port (pid in $server, port in $port, output
# in authd.log), and app/ with ZRVServer.ini and SigPurposes.ini. The caller
# stops the server (kill "$server") however it ends.
set_up_signing() {
  local bin=$1 dir=$2 name=$3 email=$4
  mkdir -p "$dir"/home "$dir"/machine "$dir"/app "$dir"/pki
  export ZRV_HOME="$dir/home" ZRV_MACHINE_DIR="$dir/machine"
  (
    cd "$dir/pki" || exit 1
    openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj "/CN=ZRV Signing Root" -days 30 \
      -addext basicConstraints=critical,CA:TRUE -out root.pem
    openssl req -newkey rsa:2048 -nodes -keyout signer.key -subj "/CN=$name/emailAddress=$email" -out signer.csr
    openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 20 -out signer.pem
    openssl pkcs12 -export -inkey signer.key -in signer.pem -passout pass:signing-pfx -out signer.p12
    echo signing-pfx > pfx-password
    echo "signing key password" > key-password
  ) >/dev/null 2>&1
  "$bin/zrv-regsvr" "$bin/libenrolla.so" >/dev/null
  "$bin/zrv-keys" trust "$dir/pki/root.pem" >/dev/null
  "$bin/zrv-keys" import "$dir/pki/signer.p12" --protection high \
    --password-file "$dir/pki/pfx-password" --key-password-file "$dir/pki/key-password" >/dev/null

  # The login the suite signs as: the computer's name, upper case, and the account.
  local host login db="$dir/authd.db"
  host=$(hostname | cut -d. -f1 | tr '[:lower:]' '[:upper:]')
  login="$host\\$(id -un)"
  "$bin/zrv-authd" admin init --db "$db" >/dev/null
  "$bin/zrv-authd" admin add-user "$login" "$name" --db "$db" >/dev/null
  "$bin/zrv-authd" admin register-cert "$login" "$dir/pki/signer.pem" --db "$db" >/dev/null
  "$bin/zrv-authd" serve --db "$db" --listen 127.0.0.1:0 >"$dir/authd.log" 2>&1 &
  # shellcheck disable=SC2034  # the caller stops it
  server=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^zrv-authd listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$dir/authd.log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "zrv-authd did not start:" >&2
    cat "$dir/authd.log" >&2
    return 1
  fi
  printf '[AuthServer]\nHost=127.0.0.1\nPort=%s\n' "$port" >"$dir/app/ZRVServer.ini"
  printf 'Authorship\nReview\nApproval\n' >"$dir/app/SigPurposes.ini"
  echo "$login"
}
