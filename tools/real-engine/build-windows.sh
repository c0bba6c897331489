#!/usr/bin/env bash
# Cross-builds the real engine for Windows (llama-server.exe, CPU only, MinGW-w64 with POSIX
# threads) from the same pinned llama.cpp tree as build.sh, in the release zip's shape: the exe
# beside its ggml/llama DLLs and the MinGW runtime DLLs. Everything lands in build/real-engine:
#   build/real-engine/windows/                     llama-server.exe and the DLLs it needs
#   build/real-engine/llama-bin-win-cpu-x64.zip    the same files at the archive's top level, as
#                                                  the tree's release workflow packs its Windows zips
#   build/real-engine/tiny.gguf                    the tiny model (shared with the Linux build)
# A second run with nothing changed only checks the digest and asks ninja, so it takes seconds.
# On failure it prints one line saying why and exits 1.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build/real-engine
log=$out/build-windows.log

die() { echo "real engine for Windows: $1 (log: ${log#$root/})" >&2; exit 1; }

mkdir -p "$out" || { echo "real engine for Windows: cannot create ${out#$root/}" >&2; exit 1; }
: >"$log"
for tool in npm git cmake ninja ccache openssl /usr/bin/python3 \
    x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (run tools/deps.sh)"
done
. tools/real-engine/source.sh
real_engine_source

# Configure (again only when these settings change): the Linux build's switches, shared
# libraries as in the release zip. Debian 12's MinGW headers lack the thread-throttling API that
# ggml-cpu.c uses from Windows 8 on, and cpp-httplib needs Windows 10's headers: so the C files
# target Windows 7's API and C++ keeps the headers' default.
build=$out/win-cmake
real_engine_switches ON
cmake_args=(-G Ninja
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres
  -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32 -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_C_FLAGS=-D_WIN32_WINNT=0x0601
  "${switches[@]}")
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$build/.args" 2>/dev/null)" != "${cmake_args[*]}" ]; then
  rm -rf "$build"
  cmake -S "$out/src" -B "$build" "${cmake_args[@]}" >>"$log" 2>&1 \
    || die "cmake could not configure llama.cpp"
  printf '%s' "${cmake_args[*]}" >"$build/.args"
fi
real_engine_make "$build" llama-server.exe
[ -f "$build/bin/llama-server.exe" ] || die "cmake built no bin/llama-server.exe"

# The folder: the exe, every DLL the build made, and the MinGW runtime DLLs beside them.
runtime=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll
  /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
stage=$out/windows.new
rm -rf "$stage" && mkdir -p "$stage" || die "cannot create ${stage#$root/}"
cp -p "$build/bin/llama-server.exe" "$build"/bin/*.dll "${runtime[@]}" "$stage/" 2>>"$log" \
  || die "cannot gather llama-server.exe and its DLLs"

# Every DLL the exe and its DLLs import is either in the folder or part of Windows.
system_dlls='kernel32|user32|advapi32|shell32|ws2_32|msvcrt|ole32|bcrypt|shlwapi|ntdll|gdi32|api-ms-win-.*'
for f in "$stage"/*.exe "$stage"/*.dll; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/.*DLL Name: //p'); do
    [ -f "$stage/$dll" ] || grep -qixE "($system_dlls)\.dll" <<<"$dll" \
      || die "$(basename "$f") needs $dll, which is neither beside it nor part of Windows"
  done
done

# Replace the folder and the zip only when a file differs, so the zip keeps its digest.
zip=$out/llama-bin-win-cpu-x64.zip
if ! diff -rq "$stage" "$out/windows" >/dev/null 2>&1 || [ ! -f "$zip" ]; then
  rm -f "$zip.new"
  (cd "$stage" && cmake -E tar cf "$zip.new" --format=zip --mtime=2000-01-01 -- *) >>"$log" 2>&1 \
    || die "packing the zip failed"
  rm -rf "$out/windows" && mv "$stage" "$out/windows" && mv -f "$zip.new" "$zip" \
    || die "cannot replace ${out#$root/}/windows"
else
  rm -rf "$stage"
fi
real_engine_model
echo "real engine for Windows: ${zip#$root/} ($(git -C "$out/src" describe --tags --always 2>/dev/null || echo "$pkg_head"))"
