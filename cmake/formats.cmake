# The formats' names, read from the descriptor table in codecs/formats.cpp so that the fuzz
# targets follow it: each row starts on a line of its own with the name, the decode keyword
# and the encode keyword (nullptr for a format without an encoder). A unit test checks that
# what is read here is the table.
function(romcodec_format_names decoders_var encoders_var)
  set(table ${PROJECT_SOURCE_DIR}/codecs/formats.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} rows REGEX "^    {\"[a-z0-9_]+\", \"[a-z0-9_]+\", ")
  set(decoders "")
  set(encoders "")
  foreach(row ${rows})
    string(REGEX REPLACE "^    {\"([a-z0-9_]+)\".*" "\\1" name "${row}")
    list(APPEND decoders ${name})
    if(row MATCHES "^    {\"[a-z0-9_]+\", \"[a-z0-9_]+\", \"")
      list(APPEND encoders ${name})
    endif()
  endforeach()
  set(${decoders_var} ${decoders} PARENT_SCOPE)
  set(${encoders_var} ${encoders} PARENT_SCOPE)
endfunction()
