#!/usr/bin/env bash
# The main job: lays out a demo install folder under scratch/, copies the launcher in as the
# installed copy and starts it with no arguments, the way the desktop icon does.
#   REAL_ENGINE=/path/to/llama-server REAL_MODEL=/path/to/model.gguf make run
# uses a real engine and model instead of the development engine and a placeholder file.
#   make stop   stops the engine again.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD/scratch/demo"
dir="$root/RezudezAR/ZirededUroza"
export LOCALAPPDATA="$root"

if [ "${1:-}" = stop ]; then
  exec "$dir/zirededuroza" stop </dev/null
fi

mkdir -p "$dir/engine" "$dir/models" "$dir/logs"
"$dir/zirededuroza" stop </dev/null >/dev/null 2>&1 || true
if [ -n "${REAL_ENGINE:-}" ]; then
  # A real engine release: copy its whole folder, since it brings its own libraries.
  cp -a "$(dirname "$REAL_ENGINE")/." "$dir/engine/"
  [ "$(basename "$REAL_ENGINE")" = llama-server ] || cp "$REAL_ENGINE" "$dir/engine/llama-server"
else
  cp build/native/tools/dev-engine/llama-server "$dir/engine/llama-server"
fi
if [ -n "${REAL_MODEL:-}" ]; then
  model=$(basename "$REAL_MODEL")
  ln -sf "$(realpath "$REAL_MODEL")" "$dir/models/$model"
  label="${REAL_MODEL_LABEL:-${model%.gguf}}"
else
  model="Qwen3-1.7B-Q8_0.gguf"
  label="Qwen3 1.7B"
  echo "placeholder model for the development engine" > "$dir/models/$model"
fi
port="${PORT:-8644}"
cat > "$dir/config.json" <<JSON
{
  "version": "1.4.0",
  "model": "$model",
  "model_label": "$label",
  "port": $port,
  "ctx": ${CTX:-8192},
  "installed": "$(date +%Y-%m-%dT%H:%M:%S%:z)"
}
JSON
chmod 600 "$dir/config.json"
cp build/native/zirededuroza "$dir/zirededuroza"

"$dir/zirededuroza" </dev/null
echo
echo "  Chat address: http://127.0.0.1:$port   (make stop ends the engine)"
