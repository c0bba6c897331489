# The two commands: `make run` (build everything and start the chat) and `make test`.
.PHONY: run test deps build native windows real-engine real-engine-windows stop bench clean

JOBS ?= 2

run: deps native
	tools/demo.sh

test: deps build
	tools/test-all.sh

deps:
	tools/deps.sh

build: native windows

native:
	cmake --preset native >/dev/null
	cmake --build --preset native -j$(JOBS)

windows:
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j$(JOBS)

# llama-server from source, and a tiny model for it (also built by tools/test-all.sh).
real-engine:
	JOBS=$(JOBS) tools/real-engine/build.sh

# llama-server.exe cross-built from the same source, its zip, and the Windows program whose
# catalogue serves them (also built by tools/test-all.sh).
real-engine-windows: windows
	JOBS=$(JOBS) tools/real-engine/build-windows.sh
	cmake --build build/windows --target zirededuroza_real

stop:
	tools/demo.sh stop

bench: native windows real-engine
	build/native/src/page_perftest
	build/native/src/integrity_perftest build/native
	build/native/tests/download_perftest build/native
	@stat -c 'ZirededUroza.exe: %s bytes' build/windows/ZirededUroza.exe
	node bench/page-md.mjs
	node bench/bible.mjs
	node bench/notes.mjs
	node bench/passages.mjs
	node bench/prompt-reuse.mjs
	node bench/grounding.mjs

clean:
	rm -rf build scratch
