# Build step of the setup end-to-end tests: packs the development engine as the engine
# archive, writes small files as models, and makes the test catalogue from what it wrote.
#   cmake -DDEV_ENGINE=... -DOUT=... -DPORT=... -DCATALOG_SCRIPT=... -P setup_e2e_files.cmake
file(REMOVE_RECURSE ${OUT}/stage ${OUT}/files)
file(MAKE_DIRECTORY ${OUT}/stage/llama-test ${OUT}/files)
file(COPY_FILE ${DEV_ENGINE} ${OUT}/stage/llama-test/llama-server)
file(CHMOD ${OUT}/stage/llama-test/llama-server PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(archive llama-test-bin-ubuntu-x64.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUT}/files/${archive} llama-test
                WORKING_DIRECTORY ${OUT}/stage RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing the engine failed")
endif()

set(base "http://127.0.0.1:${PORT}")
function(entry file out)
  file(SIZE ${OUT}/files/${file} size)
  file(SHA256 ${OUT}/files/${file} sum)
  set(${out} "\"Name\": \"${file}\", \"URL\": \"${base}/${file}\", \"Size\": ${size}, \"SHA256\": \"${sum}\"" PARENT_SCOPE)
endfunction()

string(REPEAT "large model bytes " 4000 large)
string(REPEAT "medium model bytes " 3000 medium)
string(REPEAT "small model bytes " 2000 small)
file(WRITE ${OUT}/files/large.gguf "${large}")
file(WRITE ${OUT}/files/medium.gguf "${medium}")
file(WRITE ${OUT}/files/small.gguf "${small}")
entry(${archive} e)
entry(large.gguf m1)
entry(medium.gguf m2)
entry(small.gguf m3)
math(EXPR setup_port "${PORT} + 1")
file(WRITE ${OUT}/catalog.json "{\"engine\": {${e}},
 \"Port\": ${setup_port},
 \"models\": [
  {${m1}, \"Label\": \"Qwen3 8B\", \"Short\": \"large\", \"MinVRAM\": 7.5, \"MinRAM\": 32, \"Explains\": \"the smartest option; needs a graphics card with 8 GB or more\"},
  {${m2}, \"Label\": \"Qwen3 4B\", \"Short\": \"medium\", \"MinVRAM\": 3.5, \"MinRAM\": 12, \"Explains\": \"fast and capable; best for graphics cards with 4-6 GB\"},
  {${m3}, \"Label\": \"Qwen3 1.7B\", \"Short\": \"small\", \"MinVRAM\": 0, \"MinRAM\": 0, \"Explains\": \"lightweight; for laptops without a graphics card\"}]}
")
include(${CATALOG_SCRIPT})
sunmere_catalog_inc(${OUT}/catalog.json ${OUT}/catalog.inc)

# A second catalogue whose engine archive has the engine at its top level, without the
# folder releases put it in: it unpacks to nothing.
file(REMOVE_RECURSE ${OUT}/flat)
file(MAKE_DIRECTORY ${OUT}/flat)
file(COPY_FILE ${DEV_ENGINE} ${OUT}/flat/llama-server)
set(flat llama-flat-bin-ubuntu-x64.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUT}/files/${flat} llama-server
                WORKING_DIRECTORY ${OUT}/flat RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing the flat engine failed")
endif()
entry(${flat} f)
file(READ ${OUT}/catalog.json json)
string(REPLACE "{${e}}" "{${f}}" json "${json}")
file(WRITE ${OUT}/catalog-flat.json "${json}")
sunmere_catalog_inc(${OUT}/catalog-flat.json ${OUT}/catalog-flat.inc)
