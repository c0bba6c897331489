# Turns the page files into an assembler source that pulls each file in with .incbin,
# plus a table of names, so the launcher carries the page without a host-side tool.
function(sunmere_embed out_cpp)
  set(texts ${ARGN})
  set(root ${CMAKE_SOURCE_DIR})
  set(nm ${root}/node_modules)
  foreach(f pdfjs-dist/build/pdf.min.mjs pdfjs-dist/build/pdf.worker.min.mjs qrcode-generator/dist/qrcode.js)
    if(NOT EXISTS ${nm}/${f})
      message(FATAL_ERROR "node_modules/${f} is missing: run `npm ci` in ${root} first")
    endif()
  endforeach()
  set(common
    "ui-common/template.html=${root}/ui-common/template.html"
    "ui-common/app.css=${root}/ui-common/app.css"
    "ui-common/early.js=${root}/ui-common/early.js"
    "ui-common/modules.js=${root}/ui-common/modules.js"
    "ui-common/lib/qrcode.js=${nm}/qrcode-generator/dist/qrcode.js"
    "ui-common/lib/pdf.min.mjs=${nm}/pdfjs-dist/build/pdf.min.mjs"
    "ui-common/lib/pdf.worker.min.mjs=${nm}/pdfjs-dist/build/pdf.worker.min.mjs")
  # The page's modules, one file each, carried inside the page as they are.
  file(GLOB appfiles CONFIGURE_DEPENDS ${root}/ui-common/app/*.js)
  list(SORT appfiles)
  foreach(p ${appfiles})
    get_filename_component(n ${p} NAME)
    list(APPEND common "ui-common/app/${n}=${p}")
  endforeach()
  # parts.html is written with the default addresses; a build with other addresses carries
  # a copy with them swapped in, so the page agrees with the rest of the program.
  set(parts ${root}/assets-bible/ui/parts.html)
  if(EXISTS ${parts} AND NOT (MAKER_SITE STREQUAL "https://corvane.example" AND
                             SUPPORT_ADDRESS STREQUAL "support@corvane.example"))
    file(READ ${parts} text)
    string(REPLACE "https://corvane.example" "@@SITE@@" text "${text}")
    string(REPLACE "support@corvane.example" "@@MAIL@@" text "${text}")
    string(REPLACE "corvane.example" "${MAKER_HOST}" text "${text}")
    string(REPLACE "@@SITE@@" "${MAKER_SITE}" text "${text}")
    string(REPLACE "@@MAIL@@" "${SUPPORT_ADDRESS}" text "${text}")
    # Written beside, then copied only when it changed, so a re-configure causes no rebuild.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/parts.html.new "${text}")
    configure_file(${CMAKE_CURRENT_BINARY_DIR}/parts.html.new ${CMAKE_CURRENT_BINARY_DIR}/parts.html COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${parts})
    set(parts ${CMAKE_CURRENT_BINARY_DIR}/parts.html)
  endif()
  set(ui
    "assets-bible/ui/parts.html=${parts}"
    "assets-bible/ui/favicon.png=${root}/assets-bible/ui/favicon.png"
    "assets-bible/ui/extra.css=${root}/assets-bible/ui/extra.css")
  file(GLOB biblefiles CONFIGURE_DEPENDS ${root}/assets-bible/ui/extra/*.js)
  list(SORT biblefiles)
  foreach(p ${biblefiles})
    get_filename_component(n ${p} NAME)
    list(APPEND ui "assets-bible/ui/extra/${n}=${p}")
  endforeach()
  file(GLOB libfiles CONFIGURE_DEPENDS ${root}/assets-bible/ui/lib/*)
  list(SORT libfiles)
  foreach(p ${libfiles})
    if(NOT IS_DIRECTORY ${p})
      get_filename_component(n ${p} NAME)
      list(APPEND ui "assets-bible/ui/lib/${n}=${p}")
    endif()
  endforeach()

  set(asm "")
  set(decls "")
  set(tables "")
  set(deps "")
  set(i 0)
  foreach(coll common ui texts)
    set(rows "")
    foreach(entry ${${coll}})
      string(FIND "${entry}" "=" eq)
      string(SUBSTRING "${entry}" 0 ${eq} name)
      math(EXPR from "${eq} + 1")
      string(SUBSTRING "${entry}" ${from} -1 path)
      # An absent page file reads as empty text.
      if(NOT EXISTS ${path})
        continue()
      endif()
      list(APPEND deps ${path})
      string(APPEND asm "    \".balign 16\\n\"\n    \"embed_${i}_begin:\\n\"\n    \".incbin \\\"${path}\\\"\\n\"\n    \"embed_${i}_end:\\n\"\n    \".byte 0\\n\"\n")
      string(APPEND asm "    \".globl embed_${i}_begin\\n\" \".globl embed_${i}_end\\n\"\n")
      string(APPEND decls "extern \"C\" const char embed_${i}_begin[];\nextern \"C\" const char embed_${i}_end[];\n")
      string(APPEND rows "    {\"${name}\", embed_${i}_begin, embed_${i}_end},\n")
      math(EXPR i "${i} + 1")
    endforeach()
    set(rows_${coll} "${rows}")
  endforeach()

  file(CONFIGURE OUTPUT ${out_cpp} CONTENT [=[// Generated at build time from the page files; do not edit.
#include "embed.h"

#if defined(_WIN32)
#define EMBED_SECTION ".section .rdata,\"dr\"\n"
#else
#define EMBED_SECTION ".section .rodata\n"
#endif

__asm__(EMBED_SECTION
@asm@    ".text\n");

@decls@
namespace {
struct Row { const char* name; const char* begin; const char* end; };
const Row commonRows[] = {
@rows_common@    {nullptr, nullptr, nullptr}};
const Row uiRows[] = {
@rows_ui@    {nullptr, nullptr, nullptr}};
const Row textRows[] = {
@rows_texts@    {nullptr, nullptr, nullptr}};

std::vector<EmbeddedFile> table(const Row* rows) {
    std::vector<EmbeddedFile> out;
    for (const Row* r = rows; r->name; ++r)
        out.push_back({r->name, std::string_view(r->begin, static_cast<size_t>(r->end - r->begin))});
    return out;
}
}  // namespace

const EmbeddedFS& commonFS() {
    static const EmbeddedFS fs{table(commonRows)};
    return fs;
}

const EmbeddedFS& uiFS() {
    static const EmbeddedFS fs{table(uiRows)};
    return fs;
}

const EmbeddedFS& textFS() {
    static const EmbeddedFS fs{table(textRows)};
    return fs;
}
]=] @ONLY)
  set(EMBED_DEPENDS ${deps} PARENT_SCOPE)
  # A page file added later must regenerate the table.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${root}/ui-common ${root}/assets-bible/ui ${root}/assets-bible/ui/lib
    ${root}/ui-common/app ${root}/assets-bible/ui/extra)
endfunction()
