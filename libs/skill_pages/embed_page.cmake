# Writes a C++ source holding a text page with CRLF line ends, whatever ends the file has:
#   cmake -DINPUT=<page> -DOUTPUT=<source> -DNAME=<name> -P embed_page.cmake
# gives `extern const char <name>[]` (not NUL-terminated) and `<name>_size` in
# orvane::skill_pages.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" ",0x\\1" bytes "${hex}")
# Every line ends in CR LF: drop the CRs before LFs, then put one before each LF.
string(REPLACE ",0x0d,0x0a" ",0x0a" bytes "${bytes}")
string(REPLACE ",0x0a" ",0x0d,0x0a" bytes "${bytes}")
string(REGEX MATCHALL ",0x" marks "${bytes}")
list(LENGTH marks size)
string(REGEX REPLACE "((,0x..){16})" "\\1\n " bytes "${bytes}")
string(SUBSTRING "${bytes}" 1 -1 bytes)
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace orvane::skill_pages {\n"
  "extern const char ${NAME}[] = {\n  ${bytes}};\n"
  "extern const std::size_t ${NAME}_size = ${size};\n"
  "}  // namespace orvane::skill_pages\n")
