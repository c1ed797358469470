# cmake -DWORKS=<works.json> -DMEDIA_DIR=<folder> -DOUT=<file.cpp> -P embed_files.cmake
# Writes a C++ source that holds the fixture and every file of the media folder, so that the
# stand-in binary runs from any folder.
function(hex_array variable path out_text out_size)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out_text} "const unsigned char ${variable}[] = {${bytes}0};\n" PARENT_SCOPE)
  set(${out_size} ${size} PARENT_SCOPE)
endfunction()

get_filename_component(MEDIA_DIR ${MEDIA_DIR} ABSOLUTE)
set(body "// Generated from tools/standin/works.json and tools/standin/media/; do not edit.\n")
string(APPEND body "#include \"tools/standin/embedded_files.hpp\"\n\nnamespace {\n\n")

hex_array(works ${WORKS} text works_size)
string(APPEND body "${text}")

file(GLOB media RELATIVE ${MEDIA_DIR} ${MEDIA_DIR}/*)
list(SORT media)
if(NOT media)
  message(FATAL_ERROR "no sample media in ${MEDIA_DIR}")
endif()
set(table "")
set(index 0)
foreach(name IN LISTS media)
  hex_array(media${index} ${MEDIA_DIR}/${name} text size)
  string(APPEND body "${text}")
  string(APPEND table "    {\"${name}\", bytesOf(media${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND body "
std::string_view bytesOf(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

const fennex::standin::EmbeddedFile mediaTable[] = {
${table}};

}  // namespace

namespace fennex::standin {

std::string_view embeddedWorks() { return bytesOf(works, ${works_size}); }
std::span<const EmbeddedFile> embeddedMedia() { return mediaTable; }

}  // namespace fennex::standin
")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
