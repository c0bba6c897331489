#!/usr/bin/env bash
# Runs every test tier and ends with one line of passed/failed counts.
set -uo pipefail
cd "$(dirname "$0")/.."
pass=0 fail=0 status=0
log=$(mktemp)

count_ctest() {  # "96% tests passed, 2 tests failed out of 51"
  local line total failed
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  if [ -z "$line" ]; then failed=1; total=1; fi
  pass=$((pass + total - failed)); fail=$((fail + failed))
}

echo "== The real engine (llama-server built from source)"
# A missing real engine fails the run; its tests below are then not run.
real_engine=0
if tools/real-engine/build.sh; then real_engine=1; else status=1; fail=$((fail + 1)); fi

echo "== The real engine for Windows (llama-server.exe cross-built from the same source)"
# With the Windows program that carries a catalogue of its zip and the tiny model. Without
# them the tests that need them fail, saying what is missing.
if tools/real-engine/build-windows.sh \
  && cmake --build build/windows --target zirededuroza_real >"$log" 2>&1; then :; else
  tail -5 "$log"; status=1; fail=$((fail + 1))
fi

echo "== Native unit and launcher tests"
(cd build/native && ctest -j2 --timeout 120 --output-on-failure) 2>&1 | tee "$log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
count_ctest

echo "== Windows tests under Wine"
export WINEDEBUG=-all WINEPREFIX="$PWD/build/windows/wineprefix"
# Wine's background services must be up before ctest, or they keep its output pipe open.
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1   # creates the prefix on first use
wineserver -p >/dev/null 2>&1
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
(cd build/windows && ctest -j2 --timeout 120 --output-on-failure) 2>&1 | tee "$log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
count_ctest
/usr/lib/wine/wine64 build/windows/ZirededUroza.exe version </dev/null | tee "$log"
# The console's text mode ends the line with CR LF.
if [ "$(tr -d '\r' <"$log")" != "Corvane AI Company Sunmere Bible 1.4.0" ]; then echo "exe version line wrong"; status=1; fail=$((fail + 1)); else pass=$((pass + 1)); fi
wineserver -k >/dev/null 2>&1

echo "== The exe imports only system DLLs"
dlls=$(x86_64-w64-mingw32-objdump -p build/windows/ZirededUroza.exe | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "$dlls"
bad=$(grep -vxE 'kernel32\.dll|user32\.dll|advapi32\.dll|shell32\.dll|winhttp\.dll|iphlpapi\.dll|ws2_32\.dll|bcrypt\.dll|msvcrt\.dll|ole32\.dll|api-ms-win-.*\.dll' <<<"$dlls")
if [ -n "$bad" ]; then echo "not a system DLL: $bad"; status=1; fail=$((fail + 1)); else pass=$((pass + 1)); fi
file build/windows/ZirededUroza.exe | tee "$log"
if grep -q 'PE32+ executable (console) x86-64' "$log"; then pass=$((pass + 1)); else status=1; fail=$((fail + 1)); fi

echo "== The exe's version resource"
x86_64-w64-mingw32-windres -i build/windows/ZirededUroza.exe -O rc 2>/dev/null | grep -E 'VALUE "(ProductName|ProductVersion|FileVersion)"' | tee "$log"
if grep -q '"ProductName", "Corvane AI Company Sunmere Bible"' "$log" && grep -q '"ProductVersion", "1.4.0"' "$log"; then
  pass=$((pass + 1)); else echo "version resource wrong"; status=1; fail=$((fail + 1)); fi

echo "== The page's logic in Node (its modules imported directly)"
node --test --test-concurrency=2 tests/unit/ 2>&1 | tee "$log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
p=$(sed -nE 's/^# pass ([0-9]+)/\1/p' "$log" | tail -1); f=$(sed -nE 's/^# fail ([0-9]+)/\1/p' "$log" | tail -1)
pass=$((pass + ${p:-0})); fail=$((fail + ${f:-1}))

echo "== Page tests in Chromium"
node --test --test-concurrency=1 --test-timeout=600000 tests/page/ 2>&1 | tee "$log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
p=$(sed -nE 's/^# pass ([0-9]+)/\1/p' "$log" | tail -1); f=$(sed -nE 's/^# fail ([0-9]+)/\1/p' "$log" | tail -1)
pass=$((pass + ${p:-0})); fail=$((fail + ${f:-1}))

echo "== The development engine against the real ones, and the product with the real engine (Linux, and Windows under Wine)"
if [ "$real_engine" -eq 1 ]; then
  node --test --test-concurrency=1 tests/real-engine/ 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  p=$(sed -nE 's/^# pass ([0-9]+)/\1/p' "$log" | tail -1); f=$(sed -nE 's/^# fail ([0-9]+)/\1/p' "$log" | tail -1)
  pass=$((pass + ${p:-0})); fail=$((fail + ${f:-1}))
else
  echo "not run: the real engine did not build"
fi

rm -f "$log"
echo
echo "Tests: $pass passed, $fail failed"
exit $status
