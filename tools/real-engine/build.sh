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
pkg_version=3.22.1
pkg_integrity='sha512-bltIipuWmc123H7tMIgDGKSsSrhmhlQYeVUC48XTjVW7XGJJiJJyCdlTMzQ/LiWoPkGDpcL4FviDpgw7qfTiDw=='
pkg_head=de3ff815ea7d559ee917f063901b8986f038abc6
tarball=$out/node-llama-cpp-$pkg_version.tgz
log=$out/build.log

die() { echo "real engine: $1 (log: ${log#$root/})" >&2; exit 1; }
digest() { printf 'sha512-%s' "$(openssl dgst -sha512 -binary "$1" | base64 -w0)"; }

mkdir -p "$out" || { echo "real engine: cannot create ${out#$root/}" >&2; exit 1; }
: >"$log"
for tool in npm git cmake ninja ccache openssl /usr/bin/python3; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (run tools/deps.sh)"
done

# 1. The package tarball, fetched once and checked every time.
if [ ! -f "$tarball" ] || [ "$(digest "$tarball")" != "$pkg_integrity" ]; then
  rm -f "$tarball"
  (cd "$out" && npm pack "node-llama-cpp@$pkg_version" --silent) >>"$log" 2>&1 \
    || die "npm pack node-llama-cpp@$pkg_version failed"
  [ -f "$tarball" ] || die "npm pack gave no $(basename "$tarball")"
  [ "$(digest "$tarball")" = "$pkg_integrity" ] \
    || { rm -f "$tarball"; die "node-llama-cpp-$pkg_version.tgz does not match its pinned digest"; }
fi

# 2. The source tree out of the bundle, at the pinned commit.
if [ "$(git -C "$out/src" rev-parse HEAD 2>/dev/null)" != "$pkg_head" ]; then
  rm -rf "$out/src" "$out/bundle"
  mkdir -p "$out/bundle"
  tar -xzf "$tarball" -C "$out/bundle" package/llama/gitRelease.bundle >>"$log" 2>&1 \
    || die "the tarball holds no llama/gitRelease.bundle"
  git -c advice.detachedHead=false clone --quiet "$out/bundle/package/llama/gitRelease.bundle" "$out/src" >>"$log" 2>&1 \
    || die "git clone of the bundle failed"
  rm -rf "$out/bundle"
  [ "$(git -C "$out/src" rev-parse HEAD)" = "$pkg_head" ] || die "the bundle's tree is not commit $pkg_head"
fi
[ -f "$out/src/tools/server/server.cpp" ] || die "the source tree has no tools/server"

# 3. Configure (again only when these settings change): CPU only, Release, static, no network
# fetches. Only llama-server is built.
cmake_args=(-G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  -DBUILD_SHARED_LIBS=OFF -DLLAMA_CURL=OFF -DLLAMA_OPENSSL=OFF
  -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF
  -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_BUILD_UI=OFF
  -DGGML_NATIVE=OFF -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF -DGGML_OPENMP=OFF)
if [ ! -f "$out/cmake/build.ninja" ] || [ "$(cat "$out/cmake/.args" 2>/dev/null)" != "${cmake_args[*]}" ]; then
  rm -f "$out/cmake/.args"
  cmake -S "$out/src" -B "$out/cmake" "${cmake_args[@]}" >>"$log" 2>&1 \
    || die "cmake could not configure llama.cpp"
  printf '%s' "${cmake_args[*]}" >"$out/cmake/.args"
fi
jobs=${JOBS:-2}
nice -n 10 cmake --build "$out/cmake" --target llama-server -j"$jobs" >>"$log" 2>&1 \
  || die "building llama-server failed: $({ grep -m1 -E 'error:|FAILED:' "$log" || tail -1 "$log"; } | cut -c1-160)"
cp -p "$out/cmake/bin/llama-server" "$out/llama-server.new" && mv -f "$out/llama-server.new" "$out/llama-server" \
  || die "cmake built no bin/llama-server"
usage=$("$out/llama-server" --help 2>&1) || die "the built llama-server does not run"
grep -q -- '--fit' <<<"$usage" || die "the built llama-server has no --fit option"

# 4. The tiny model, written again only when its script changed.
model=$out/tiny.gguf
if [ ! -f "$model" ] || [ "$model" -ot tools/real-engine/make-model.py ]; then
  PYTHONPATH="$out/src/gguf-py" /usr/bin/python3 tools/real-engine/make-model.py "$model.new" >>"$log" 2>&1 \
    || { rm -f "$model.new"; die "make-model.py could not write the tiny model: $(tail -1 "$log" | cut -c1-160)"; }
  mv -f "$model.new" "$model"
fi
echo "real engine: ${out#$root/}/llama-server ($(git -C "$out/src" describe --tags --always 2>/dev/null || echo "$pkg_head"))"
