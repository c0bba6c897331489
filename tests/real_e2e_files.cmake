# Build step of the Windows end-to-end test with the real engine: serves the engine zip and the
# tiny model that tools/real-engine/build-windows.sh made, and writes the test catalogue (sizes
# and SHA-256 of those files) that the test's launcher carries.
#   cmake -DZIP=... -DMODEL=... -DOUT=... -DPORT=... -DCATALOG_SCRIPT=... -P real_e2e_files.cmake
foreach(f ${ZIP} ${MODEL})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run tools/real-engine/build-windows.sh")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT}/files)
file(MAKE_DIRECTORY ${OUT}/files)
get_filename_component(zip_name ${ZIP} NAME)
file(COPY_FILE ${ZIP} ${OUT}/files/${zip_name})
file(COPY_FILE ${MODEL} ${OUT}/files/tiny.gguf)

set(base "http://127.0.0.1:${PORT}")
function(entry file out)
  file(SIZE ${OUT}/files/${file} size)
  file(SHA256 ${OUT}/files/${file} sum)
  set(${out} "\"Name\": \"${file}\", \"URL\": \"${base}/${file}\", \"Size\": ${size}, \"SHA256\": \"${sum}\"" PARENT_SCOPE)
endfunction()
entry(${zip_name} e)
entry(tiny.gguf m)
math(EXPR chat_port "${PORT} + 1")
file(WRITE ${OUT}/catalog.json "{\"engine\": {${e}},
 \"Port\": ${chat_port},
 \"models\": [
  {${m}, \"Label\": \"Tiny Test\", \"Short\": \"tiny\", \"MinVRAM\": 0, \"MinRAM\": 0, \"Explains\": \"a tiny model with random weights, for tests\"}]}
")
include(${CATALOG_SCRIPT})
sunmere_catalog_inc(${OUT}/catalog.json ${OUT}/catalog.inc)
