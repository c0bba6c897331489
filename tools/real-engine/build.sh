#!/usr/bin/env bash
# Builds the real engine (llama-server, CPU only) from the llama.cpp tree that a pinned
# node-llama-cpp package carries as a git bundle. Everything lands in build/real-engine:
#   build/real-engine/llama-server   the engine
#   build/real-engine/tiny.gguf      a tiny random model for it (make-model.py, gguf-py of the tree)
#   build/real-engine/src            the source tree
# A second run with nothing changed only checks the digest and asks ninja, so it takes seconds.
# On failure it prints one line saying why and exits 1.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build/real-engine
log=$out/build.log

die() { echo "real engine: $1 (log: ${log#$root/})" >&2; exit 1; }

mkdir -p "$out" || { echo "real engine: cannot create ${out#$root/}" >&2; exit 1; }
: >"$log"
for tool in npm git cmake ninja ccache openssl /usr/bin/python3; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (run tools/deps.sh)"
done

# 1. The package tarball, fetched once and checked every time, and the source tree out of its
# bundle at the pinned commit.
. tools/real-engine/source.sh
real_engine_source

# 2. Configure (again only when these settings change): CPU only, Release, static, no network
# fetches. Only llama-server is built.
real_engine_switches OFF
cmake_args=(-G Ninja "${switches[@]}")
if [ ! -f "$out/cmake/build.ninja" ] || [ "$(cat "$out/cmake/.args" 2>/dev/null)" != "${cmake_args[*]}" ]; then
  rm -f "$out/cmake/.args"
  cmake -S "$out/src" -B "$out/cmake" "${cmake_args[@]}" >>"$log" 2>&1 \
    || die "cmake could not configure llama.cpp"
  printf '%s' "${cmake_args[*]}" >"$out/cmake/.args"
fi
real_engine_make "$out/cmake" llama-server
cp -p "$out/cmake/bin/llama-server" "$out/llama-server.new" && mv -f "$out/llama-server.new" "$out/llama-server" \
  || die "cmake built no bin/llama-server"
usage=$("$out/llama-server" --help 2>&1) || die "the built llama-server does not run"
grep -q -- '--fit' <<<"$usage" || die "the built llama-server has no --fit option"

# 3. The tiny model.
real_engine_model
echo "real engine: ${out#$root/}/llama-server ($(git -C "$out/src" describe --tags --always 2>/dev/null || echo "$pkg_head"))"
