#!/usr/bin/env bash
# HTTPS servers: certificate and key checks with certificates made here by openssl, the TLS
# versions and suites a server accepts (openssl s_client), and curl over HTTPS.
#   http_tls.sh MORVITH
source "$(dirname "$0")/lib/common.sh" "$1"

mkdir -p app/handlers ca
subject=(-subj /CN=localhost -addext "subjectAltName=DNS:localhost,IP:127.0.0.1")
openssl req -x509 -newkey rsa:2048 -nodes -keyout app/key.pem -out app/cert.pem -days 2 "${subject[@]}" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout app/eckey.pem \
  -out app/eccert.pem -days 2 "${subject[@]}" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out app/otherkey.pem 2>/dev/null
cp app/key.pem app/openkey.pem
cp app/cert.pem app/certkey.pem
chmod 600 app/key.pem app/eckey.pem app/otherkey.pem app/certkey.pem
chmod 644 app/openkey.pem
# An expired certificate: signed by itself for a day in 2020.
cat > ca/ca.cnf <<'CNF'
[ ca ]
default_ca = d
[ d ]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = p
[ p ]
commonName = supplied
CNF
(cd ca && touch index.txt && echo 01 > serial &&
  openssl req -new -newkey rsa:2048 -nodes -keyout old.key -out old.csr -subj /CN=localhost 2>/dev/null &&
  openssl ca -batch -config ca.cnf -selfsign -keyfile old.key -in old.csr -out old.pem \
    -startdate 20200101000000Z -enddate 20200102000000Z -notext >/dev/null 2>&1)
cp ca/old.pem app/oldcert.pem
cp ca/old.key app/oldkey.pem
chmod 600 app/oldkey.pem
printf '# a long comment line that pushes the certificate past the first kilobyte\n%.0s' $(seq 1 20) > app/late.pem
cat app/cert.pem >> app/late.pem

cat > app/handlers/handlers.mrv <<'MRV'
package handlers

func Hello(req, res) {
    res.write("secure hello")
}
MRV
cat > app/main.mrv <<'MRV'
package main

import "fmt"
import "http"
import "./handlers" as h

func main() {
    srv, _ := http.NewServer("127.0.0.1:PORT")
    fmt.Println(http.ListenAndServeTLS(srv))
    fmt.Println(http.EnableTLS(srv, "cert.pem", "openkey.pem"))
    fmt.Println(http.EnableTLS(srv, "oldcert.pem", "oldkey.pem"))
    fmt.Println(http.EnableTLS(srv, "cert.pem", "otherkey.pem"))
    fmt.Println(http.EnableTLS(srv, "late.pem", "key.pem"))
    fmt.Println(http.EnableTLS(srv, "../cert.pem", "key.pem"))
    fmt.Println(http.EnableTLS(srv, "key.pem", "key.pem"))
    fmt.Println(http.EnableTLS(srv, "cert.pem", "certkey.pem"))
    fmt.Println(srv["tlsEnabled"])
    fmt.Println(http.EnableTLS(srv, "cert.pem", "key.pem"))
    fmt.Println(srv["tlsEnabled"], srv["certFile"], srv["keyFile"])
    http.HandleFunc(srv, "/hello", h.Hello)
    ec, _ := http.NewServer("127.0.0.1:ECPORT")
    fmt.Println(http.EnableTLS(ec, "eccert.pem", "eckey.pem"))
    http.HandleFunc(ec, "/hello", h.Hello)
    do http.ListenAndServe(ec)
    do http.ListenAndServeTLS(srv)
    sleep(300)
    again, _ := http.NewServer("127.0.0.1:PORT")
    http.EnableTLS(again, "cert.pem", "key.pem")
    fmt.Println(http.ListenAndServeTLS(again))
    w, _ := fmt.Stderr()
    fmt.Fprintln(w, "ready")
    sleep(60000)
}
MRV

for engine in "${engines[@]}"; do
  port=$(free_port)
  ecport=$(free_port)
  sed -e "s/ECPORT/$ecport/" -e "s/PORT/$port/" app/main.mrv > "app/main_$engine.mrv"
  start "server_$engine" env -C app "$bin" $(engine_flags "$engine") "main_$engine.mrv"
  # A sanitizer build on a loaded machine may take longer than a plain one to start.
  wait_file "server_$engine.err" ready 30 || { fail=1; continue; }
  # The interpreter hands library calls a copy of the server object: EnableTLS's entries stay
  # out of the script's object there (the server still serves TLS).
  entries="true cert.pem key.pem"
  [[ $engine == ast ]] && entries="false  "
  check "$engine: checks" "(None, TLS not enabled for this server. Use http.EnableTLS first)
(None, invalid key file: private key file has insecure permissions (should not be readable by group/others): openkey.pem)
(None, certificate and key validation failed: certificate has expired (expired on: 2020-01-02 00:00:00 +0000 UTC))
(None, certificate and key validation failed: certificate and private key are not compatible: tls: private key does not match public key)
(None, invalid certificate file: certificate file does not appear to be a valid PEM certificate)
(None, invalid certificate file: path traversal not allowed)
(None, invalid certificate file: certificate file does not appear to be a valid PEM certificate)
(None, invalid key file: private key file does not appear to be a valid PEM private key)
false
(None, None)
$entries
(None, None)
(None, HTTPS server address binding failed: listen tcp 127.0.0.1:$port: bind: address already in use)" \
    "$(cat "server_$engine.out")"

  check "$engine: curl over HTTPS" "secure hello" "$(curl -s --cacert app/cert.pem "https://localhost:$port/hello")"
  check "$engine: certificate checked by the client" "60" \
    "$(curl -s -o /dev/null "https://localhost:$port/hello"; echo $?)"
  session() {  # session PORT VERSION-FLAG [ARGS...]: the protocol and suite agreed, or "refused"
    local out
    out=$(echo | timeout 10 openssl s_client -brief -connect "127.0.0.1:$1" "${@:2}" 2>&1)
    grep -q '^Protocol version:' <<<"$out" || { echo refused; return; }
    echo "$(sed -n 's/^Protocol version: //p' <<<"$out") $(sed -n 's/^Ciphersuite: //p' <<<"$out")"
  }
  check "$engine: TLS 1.1 refused" "refused" "$(session "$port" -tls1_1)"
  check "$engine: TLS 1.2 with the server's first suite" "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384" \
    "$(session "$port" -tls1_2)"
  check "$engine: TLS 1.2 suite outside the list refused" "refused" \
    "$(session "$port" -tls1_2 -cipher ECDHE-RSA-AES128-SHA)"
  check "$engine: TLS 1.2 client preferring another listed suite" "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384" \
    "$(session "$port" -tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384)"
  contains "$engine: TLS 1.3" "TLSv1.3" "$(session "$port" -tls1_3)"
  check "$engine: EC key, TLS 1.2 finds no suite" "refused" "$(session "$ecport" -tls1_2)"
  contains "$engine: EC key, TLS 1.3 served" "TLSv1.3" "$(session "$ecport" -tls1_3)"
  check "$engine: EC key, curl" "secure hello" "$(curl -s --tlsv1.3 --cacert app/eccert.pem "https://localhost:$ecport/hello")"
done
finish
