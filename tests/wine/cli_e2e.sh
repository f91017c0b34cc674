#!/usr/bin/env bash
# End-to-end runs of the Windows varnbsl-cli.exe under Wine against the Linux
# varnsim: the Wine prefix's COM9 is a link to the simulator's
# pseudo-terminal. Each case checks what the program printed, its exit
# status, the simulator's final state and the error file it left in the Wine
# user's application-data folder.
#   cli_e2e.sh CLI_EXE VARNSIM FIRMWARE_DIR WORK_DIR
# WINEPREFIX must name a prefix made with "wineboot -i". Ends with the line
# "N passed, N failed"; exits 1 when a case failed.
set -uo pipefail

cli_exe=$1
varnsim=$2
firmware_dir=$3
work=$4
wine=${VARN_WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
unset DISPLAY

: "${WINEPREFIX:?WINEPREFIX must name a Wine prefix}"
mkdir -p "$work"
com9="$WINEPREFIX/dosdevices/com9"
data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Varnock/VarnBSL"
error_file="$data/FieldHarbor Firmware Updater.errors.txt"
store_key='HKCU\Software\Varnock Devices, Inc\VarnBSL'

passed=0
failed=0
case_name=""
case_ok=1
sim_pid=""

fail() {
  echo "  FAIL ($case_name): $*"
  case_ok=0
}

begin() {
  case_name=$1
  case_ok=1
  rm -rf "$data"
  rm -f "$com9" "$work/state.txt"
}

end() {
  stop_sim
  if [ "$case_ok" -eq 1 ]; then
    passed=$((passed + 1))
    echo "ok   $case_name"
  else
    failed=$((failed + 1))
    echo "FAIL $case_name"
    echo "  --- stdout"; sed 's/^/  /' "$work/out.txt"
    echo "  --- stderr"; sed 's/^/  /' "$work/err.txt"
  fi
}

# start_sim ARGS...: the simulator on a pseudo-terminal, linked as COM9.
start_sim() {
  rm -f "$work/sim-link"
  "$varnsim" "$@" --link "$work/sim-link" --state "$work/state.txt" >"$work/sim.txt" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    [ -L "$work/sim-link" ] && break
    sleep 0.1
  done
  ln -sfn "$(readlink "$work/sim-link")" "$com9"
}

# Ends the simulator, which writes its final state.
stop_sim() {
  [ -z "$sim_pid" ] && return
  kill -TERM "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}

# cli ARGS...: runs the program; its exit status in $status.
cli() {
  "$wine" "$cli_exe" "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null
  status=$?
}

# A Windows path for a file under the Unix root (Wine's drive Z:).
win_path() { echo "Z:${1//\//\\}"; }

expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
expect_out() { grep -qF -- "$1" "$work/out.txt" || fail "stdout lacks '$1'"; }
expect_err() { grep -qF -- "$1" "$work/err.txt" || fail "stderr lacks '$1'"; }
expect_last_err() {
  local last
  last=$(tail -n 1 "$work/err.txt" | tr -d '\r')
  [ "$last" = "$1" ] || fail "last stderr line '$last', expected '$1'"
}
expect_state() {
  grep -qxF -- "$1" "$work/state.txt" || fail "simulator state lacks '$1' ($(grep -F "${1%%=*}=" "$work/state.txt" | head -1))"
}
expect_error_file() {
  [ -f "$error_file" ] || { fail "no error file in the Wine user's AppData\\Roaming\\Varnock\\VarnBSL"; return; }
  grep -qF -- "$1" "$error_file" || fail "error file lacks '$1'"
}
expect_no_error_file() { [ ! -e "$error_file" ] || fail "an error file was left behind"; }

# The vector words of a TI-Text file, as check-file prints them.
vectors_of() {
  "$wine" "$cli_exe" check-file "$(win_path "$1")" </dev/null 2>/dev/null |
    tr -d '\r' | sed -n 's/^vectors=//p'
}

# A TI-Text image for the large-memory instrument: a block at 0x2100, one
# above 64 KiB (five address digits) and the vector table pointing at the
# first block.
write_w4x_image() {
  local start count i line
  {
    for block in "8448 600" "65536 301"; do
      read -r start count <<<"$block"
      printf '@%X\n' "$start"
      line=""
      for ((i = 0; i < count; i++)); do
        line+=$(printf '%02X' $((((start >> 4) * 7 + i * 13 + 5) & 0xFF)))
        if ((i % 16 == 15 || i + 1 == count)); then
          echo "$line"
          line=""
        else
          line+=" "
        fi
      done
    done
    echo "@FFE0"
    for _ in 1 2; do echo "00 21 00 21 00 21 00 21 00 21 00 21 00 21 00 21"; done
    echo "q"
  } >"$1"
}

builtin_vectors=$(vectors_of "$firmware_dir/FH-1.10.txt")

begin "update FH with the built-in image"
start_sim --type FH --version 1.05 --new-version 1.10
cli update --port COM9 --verbose
stop_sim
expect_status 0
expect_err "Uploading new firmware code..."
expect_err "Successfully updated firmware"
expect_state "mode=firmware"
expect_state "version=1.10"
expect_state "dataErased=1"
expect_state "vectors=$builtin_vectors"
expect_state "programmedWords=7880"
expect_error_file "COM9"
end

# interrupt_when TEXT: once the running program has printed TEXT, a Ctrl+C
# (Wine turns SIGINT into the console's Ctrl+C event).
interrupt_when() {
  for _ in $(seq 300); do
    grep -qF -- "$1" "$work/err.txt" 2>/dev/null && break
    sleep 0.1
  done
  kill -INT "$cli_pid"
}

begin "Ctrl+C during the upload: the first warns, the second stops"
start_sim --type FH --version 1.05 --new-version 1.10
"$wine" "$cli_exe" update --port COM9 >"$work/out.txt" 2>"$work/err.txt" </dev/null &
cli_pid=$!
interrupt_when "Uploading new firmware code"
interrupt_when "Don't Quit Now!"
wait "$cli_pid"
status=$?
stop_sim
expect_err "Don't Quit Now!: The FieldHarbor Firmware Updater is updating your FieldHarbor!"
# STATUS_CONTROL_C_EXIT, of which the exit status keeps the low byte.
expect_status 58
[ -f "$data/FieldHarbor SN-FH-0417.settings.txt" ] || fail "the settings copy is gone"
end

begin "update W4X from a TI-Text file at 57600"
image="$work/W4X 1-20.txt"
write_w4x_image "$image"
start_sim --type W4X --version 1.00 --new-version 1.20
cli update --port COM9 --rep --firmware "$(win_path "$image")" --verbose
stop_sim
expect_status 0
expect_err "Successfully updated firmware"
expect_state "mode=firmware"
expect_state "version=1.20"
expect_state "vectors=$(vectors_of "$image")"
# 300 words below 64 KiB and 151 above: the five-digit block arrived.
expect_state "programmedWords=451"
expect_error_file "segment 2100 to 1FF00"
end

begin "wrong device"
start_sim --type QV30 --version 1.17
cli update --port COM9 --verbose
stop_sim
expect_status 1
expect_err "Wrong Device: The FieldHarbor Firmware Updater expected to find a FieldHarbor; however, it found a Qv30."
expect_last_err "result -121"
expect_state "version=1.17"
expect_state "dataErased=0"
expect_state "programmedWords=0"
expect_error_file "communicating with a device running QV30 1.17"
end

begin "low battery"
start_sim --type FH --version 1.05 --fault battery@9
cli update --port COM9 --verbose
stop_sim
expect_status 1
expect_err "Batteries Too Low: The battery power is too low!"
expect_last_err "result -130"
expect_state "version=1.05"
expect_state "dataErased=0"
expect_state "programmedWords=0"
expect_error_file "communicating with a device running FH 1.05"
end

begin "missing port"
cli identify --port COM8
expect_status 1
expect_err "identify: port COM8 does not exist"
expect_last_err "result -2"
cli update --port COM8
expect_status 1
expect_err 'Connection Error: Comm Port "COM8" isn'"'"'t available.'
expect_last_err "result -20"
expect_error_file "COM8"
end

begin "identify"
start_sim --type FH --version 1.05
cli identify --port COM9
stop_sim
expect_status 0
expect_out "type=FH name=FieldHarbor version=105 updatable=1"
expect_state "mode=firmware"
expect_state "programmedWords=0"
expect_no_error_file
end

begin "ports: FindAllComms in the registry probes the linked port"
start_sim --type FH --version 1.05
# Wine's device list has no serial ports: only the probe finds COM9.
cli ports
grep -qF "COM9" "$work/out.txt" && fail "COM9 listed without the probe"
"$wine" reg add "$store_key" /v FindAllComms /t REG_DWORD /d 1 /f >/dev/null 2>&1 ||
  fail "could not set FindAllComms"
cli ports
"$wine" reg delete "$store_key" /v FindAllComms /f >/dev/null 2>&1
stop_sim
expect_status 0
expect_out "COM9	COM9 Communications Port"
expect_state "mode=firmware"
end

begin "ports --all"
start_sim --type FH --version 1.05
cli ports --all
stop_sim
expect_status 0
expect_out "COM9	COM9 Communications Port"
end

begin "check-file on the built-in firmware's file"
cli check-file "$(win_path "$firmware_dir/FH-1.10.txt")"
expect_status 0
expect_out "type=FH"
expect_out "length=31532"
expect_out "sum=1714154"
expect_out "vectors=$builtin_vectors"
end

begin "check-file on a file that is no firmware"
printf 'this is no firmware\r\n' >"$work/bad.txt"
cli check-file "$(win_path "$work/bad.txt")"
expect_status 1
expect_err "not a valid TI-Text firmware file"
expect_last_err "result -100"
end

rm -f "$com9"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
