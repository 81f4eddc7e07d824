# Writes OUTPUT: the files of console/page/ as byte arrays with their paths and types.
set(_files index.html console.js console.css)
# (The charset is added below: a ";" would split a CMake list.)
set(_types text/html text/javascript text/css)
string(ASCII 59 _semicolon)
set(_out "// Made from console/page/ at build time; edit those files instead.\n#include \"console/page.h\"\n\nnamespace lanxi::console {\nnamespace {\n")
set(_table "")
set(_i 0)
foreach(_name IN LISTS _files)
  list(GET _types ${_i} _type)
  file(READ ${PAGE_DIR}/${_name} _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  string(APPEND _out "const char kFile${_i}[] = {${_bytes} 0};\n")
  string(APPEND _table "    {\"/${_name}\", \"${_type}${_semicolon} charset=utf-8\", kFile${_i}, ${_size}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
string(APPEND _out "const PageFile kFiles[] = {\n${_table}};\n}  // namespace\n\n"
  "const PageFile* FindPageFile(const std::string& path) {\n"
  "    for (const PageFile& f : kFiles) {\n        if (path == f.path) return &f;\n    }\n    return nullptr;\n}\n\n"
  "std::size_t PageWeight() {\n    std::size_t total = 0;\n    for (const PageFile& f : kFiles) total += f.size;\n    return total;\n}\n\n"
  "}  // namespace lanxi::console\n")
file(WRITE ${OUTPUT}.tmp "${_out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
