#!/usr/bin/env bash
# Installs what is missing, builds the demo configuration and runs the server
# against the fake WorldPay host on this machine:
#   - run/ is the server's working folder (git-ignored): the test key file, a
#     demo merchant's parameters, the daily logs, sequence and batch files;
#   - run/pki holds a throw-away CA and the fake host's certificate, made for
#     the demo; the server trusts that CA only through SSL_CERT_FILE;
#   - the server runs windowed when a display is there, as a service
#     (off screen) otherwise; one credit sale goes through with the POS test
#     client, and the server keeps running until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DZENTRAX_WORLDPAY_HOST=localhost -DZENTRAX_BUILD_APP=ON
cmake --build build -j "$(nproc)"

zentrax=$root/build/app/zentrax
fakehost=$root/build/tools/fakehost/fakehost
posclient=$root/build/tools/posclient/posclient
for program in "$zentrax" "$fakehost" "$posclient"; do
  if [ ! -x "$program" ]; then
    echo "run.sh: $program was not built" >&2
    exit 1
  fi
done

# The working folder.
run=$root/run
mkdir -p "$run" "$run/pki"
chmod 700 "$run"
# Nothing of the working folder belongs in the repository.
[ -f "$run/.gitignore" ] || echo '*' > "$run/.gitignore"
if [ ! -f "$run/zentrax-keys.ini" ]; then
  install -m 600 tests/data/zentrax-keys.ini "$run/zentrax-keys.ini"
fi
# The server refuses to start on a key file others can read, or on folders
# others can write.
chmod 600 "$run/zentrax-keys.ini"
for folder in "$run/keys" "$run/CORVANA_LOGS" "$run/PARAM_LOADS"; do
  if [ -d "$folder" ] && [ ! -L "$folder" ]; then chmod go-w "$folder"; fi
done

# A demo merchant's parameter reply: one record per parameter, FS-separated,
# each "number=P|type|min|max|value". IP only (TRANSPORT METHOD 0), the
# host's certificate checked.
fs=$'\x1c'
records=(
  "0=P|NS1|1|2|23"
  "1=P|NS1|15|15|494901000000001"
  "2=P|NS1|8|8|00000001"
  "3=P|NS1|1|1|1"
  "4=P|NS1|1|2|0"
  "5=P|YN1|0|0|N"
  "6=P|YN1|0|0|N"
  "7=P|YN1|0|0|N"
  "8=P|AN2|0|12|"
  "9=P|YN1|0|0|N"
  "10=P|YN1|0|0|Y"
  "11=P|YN1|0|0|N"
  "12=P|YN1|0|0|N"
  "13=P|NS1|4|4|0400"
  "14=P|NS1|1|2|0"
  "15=P|NS1|1|3|1"
  "16=P|AN2|0|24|"
  "17=P|NS1|1|11|18005550100"
  "18=P|NS1|1|2|3"
  "19=P|NS1|1|1|0"
  "20=P|AN2|1|40|Demo Market"
  "21=P|NS1|1|2|1"
  "22=P|AN1|2|6|00"
  "23=P|AN2|1|300|1"
)
reply=$(IFS="$fs"; echo -n "${records[*]}")
printf '%s' "$reply" > "$run/demo-parameters.txt"
(cd "$run" && "$zentrax" --apply-parameters demo-parameters.txt > /dev/null)
echo "Demo merchant parameters applied (run/demo-parameters.txt)."

if [ ! -f "$run/pki/ca.pem" ]; then
  "$fakehost" --make-test-pki "$run/pki" > /dev/null
fi

pids=()
cleanup() {
  trap - INT TERM EXIT
  echo
  echo "Stopping ..."
  # The server stops in order on SIGTERM; the host goes after it.
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  log=$(ls -t "$run"/CORVANA_LOGS/KPX*.log 2>/dev/null | head -1 || true)
  if [ -n "$log" ]; then
    echo "Last lines of ${log#"$root"/}:"
    tail -n 6 "$log" | tr -d '\r'
  fi
}
trap cleanup INT TERM EXIT

# Waits until the file holds the text, as long as the process lives. Looking
# at the output instead of knocking at the port keeps the server's log free
# of a connection that never logs in.
wait_for_text() {
  local pid=$1 text=$2; shift 2
  for _ in $(seq 1 600); do
    if cat "$@" 2>/dev/null | tr -d '\r' | grep -qF "$text"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "run.sh: no \"$text\" from pid $pid" >&2
  return 1
}

# The fake WorldPay host on the built-in host port.
"$fakehost" --port 6661 --cert "$run/pki/host.pem" --key "$run/pki/host.key" > "$run/fakehost.out" 2>&1 &
pids+=($!)
wait_for_text "${pids[0]}" "listening on" "$run/fakehost.out"

mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mode=(/started_as_service)
  echo "No display: the server runs as a service (off screen)."
fi
# The day's log may hold earlier runs: wait for one more "initialized" line.
started_lines() {
  cat "$run"/CORVANA_LOGS/KPX*.log 2>/dev/null | grep -cF "Interfaces initialized successfully." || true
}
before=$(started_lines)
(cd "$run" && exec env SSL_CERT_FILE="$run/pki/ca.pem" "$zentrax" "${mode[@]}") &
pids=($! "${pids[@]}")
for _ in $(seq 1 600); do
  [ "$(started_lines)" -gt "$before" ] && break
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "run.sh: the server did not start; see run/CORVANA_LOGS/" >&2
    exit 1
  fi
  sleep 0.1
done
if [ "$(started_lines)" -le "$before" ]; then
  echo "run.sh: the server's interfaces did not start; see run/CORVANA_LOGS/" >&2
  exit 1
fi

echo "One credit sale from lane 1:"
"$posclient" --keys "$run/zentrax-keys.ini" --trace "demo lane 1" \
  TStream=Transaction MerchantID=494901 ClientID=0000001 TranType=Credit TranCode=Sale \
  InvoiceNo=1001 RefNo=1001 AcctNo=4111111111111111 ExpDate=1229 Purchase=10.00 Memo=Demo

echo
echo "The server runs on port 9000 (working folder run/, log in run/CORVANA_LOGS/). Ctrl-C stops it."
wait "${pids[0]}" || true
