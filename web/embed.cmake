# Writes OUT, a C++ source holding the page's files (host::PageFiles), from
# SOURCE_DIR (web/). Run at build time: the page is part of the program and
# nothing is fetched or read from disk when it is served.
set(PAGE_FILES
  "/=index.html"
  "/term.js=term.js"
  "/term.css=term.css"
  "/xterm.js=vendor/xterm/xterm.js"
  "/xterm.css=vendor/xterm/xterm.css"
  "/DejaVuSansMono.ttf=vendor/dejavu/DejaVuSansMono.ttf"
  "/licences/xterm.txt=vendor/xterm/LICENSE"
  "/licences/dejavu.txt=vendor/dejavu/LICENSE")

set(arrays "")
set(table "")
set(index 0)
foreach(entry ${PAGE_FILES})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 url)
  list(GET parts 1 file)
  get_filename_component(ext "${file}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".ttf")
    set(type "font/ttf")
  else()
    set(type "text/plain; charset=utf-8")
  endif()
  file(READ "${SOURCE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  # Every byte as \xHH: no escape can run into the next byte.
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  string(APPEND arrays "constexpr char kFile${index}[] =\n\"${escaped}\";\n")
  string(APPEND table "    {\"${url}\", \"${type}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUT}" "// Generated from web/ by web/embed.cmake: the page's files.
#include \"host/http_request.h\"

namespace host {
namespace {
${arrays}
constexpr WebFile kPageFiles[] = {
${table}};
}  // namespace

std::span<const WebFile> PageFiles() { return kPageFiles; }

}  // namespace host
")
