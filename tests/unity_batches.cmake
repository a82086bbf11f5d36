# zinth_unity_batches(TARGET BATCH SOURCES...): compiles SOURCES of TARGET as
# a few translation units, each holding up to BATCH files of one folder.
# Files of one folder share their helpers' style and namespaces, so batches
# never mix folders. Sources not listed are compiled one by one as before.
function(zinth_unity_batches target batch)
  set(keys)
  foreach(src IN LISTS ARGN)
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${rel}" key)
    list(APPEND files_${key} ${src})
    list(APPEND keys ${key})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  foreach(key IN LISTS keys)
    list(LENGTH files_${key} count)
    math(EXPR batches "(${count} + ${batch} - 1) / ${batch}")
    set(i 0)
    foreach(src IN LISTS files_${key})
      # Spread the folder's files evenly over its batches.
      math(EXPR n "${i} * ${batches} / ${count}")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${key}_${n})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
