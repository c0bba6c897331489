#!/usr/bin/env bash
# Installs what a fresh Debian 12 lacks for building and testing, then the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(make cmake ninja-build g++ pkg-config ccache file ca-certificates
      googletest libgtest-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libcpp-httplib-dev
      g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
      chromium sword-text-kjv libsword-utils sword-dict-strongs-hebrew sword-dict-strongs-greek sword-dict-naves
      sword-comm-mhcc sword-text-web sword-comm-scofield
      git openssl python3 python3-numpy)   # the real engine's build and its tiny test model
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# playwright-core and pdfjs-dist need Node.js 20 or later (Debian 12's own nodejs is 18).
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20 or later is needed for the page tests and libraries; this machine has $(node --version 2>/dev/null || echo none)." >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.deps-stamp 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.deps-stamp
fi
