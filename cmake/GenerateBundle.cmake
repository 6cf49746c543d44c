# Script mode: writes OUTPUT, a C++ source holding every file below BUNDLE_DIR as bytes.
file(GLOB_RECURSE files RELATIVE ${BUNDLE_DIR} ${BUNDLE_DIR}/*)
list(SORT files)
set(body "")
set(table "")
set(index 0)
foreach(f IN LISTS files)
  file(READ ${BUNDLE_DIR}/${f} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kFile${index}[] = {${bytes} '\\0'};\n")
  string(APPEND table "    {\"${f}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from bundle/ at build time. Do not edit.
#include \"config/bundle_files.hpp\"

namespace config {
namespace {
${body}
constexpr BundleFile kFiles[] = {
${table}};
} // namespace

std::span<const BundleFile> bundleFiles()
{
  return kFiles;
}
} // namespace config
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
