# kelvane_embed_bundle(<bundle dir> <output .cpp>)
# Turns every file below <bundle dir> into a read-only table compiled into the binary
# (GCC 12 has no #embed). Paths are relative to the bundle root and sorted lexically.
function(kelvane_embed_bundle bundle_dir output)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${bundle_dir} ${bundle_dir}/*)
  list(SORT files)
  set(deps)
  foreach(f IN LISTS files)
    list(APPEND deps ${bundle_dir}/${f})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DBUNDLE_DIR=${bundle_dir} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/GenerateBundle.cmake
    DEPENDS ${deps} ${PROJECT_SOURCE_DIR}/cmake/GenerateBundle.cmake
    COMMENT "Embedding the deployment bundle"
    VERBATIM)
endfunction()
