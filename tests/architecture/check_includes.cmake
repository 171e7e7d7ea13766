# The include rule of the library's folders: what each folder of library code
# may include of the others. The picture's road runs through the pipeline
# (encoder/), which alone sees the whole instance; the stages below it
# (bitstream/, motion/, ratecontrol/) include none of each other; the shared
# records, the kernels and the platform layer include nothing above them.
#
# Run with -DSOURCE_DIR=<project root>; fails with the list of lines that break
# the rule, and prints the folder-to-folder include counts.
set(folders include records platform kernels settings convert_in convert_out bitstream motion ratecontrol decoder
    encoder)

# The folders each folder may include besides itself.
set(allowed_include "")
set(allowed_records "")
set(allowed_platform "")
set(allowed_kernels platform records)
set(allowed_settings records platform)
set(allowed_convert_in kernels platform records)
set(allowed_convert_out kernels platform records)
set(allowed_bitstream kernels platform records settings)
set(allowed_motion kernels platform records settings)
set(allowed_ratecontrol kernels platform records settings)
set(allowed_decoder kernels platform records settings bitstream motion)
set(allowed_encoder records platform kernels settings convert_in convert_out bitstream motion ratecontrol decoder)

set(broken "")
set(counts "")
foreach(folder ${folders})
  file(GLOB sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.c")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_0-9]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_0-9]+)/.*" "\\1" target "${line}")
      if(target STREQUAL folder)
        continue()
      endif()
      list(APPEND counts "${folder} -> ${target}")
      list(FIND allowed_${folder} "${target}" found)
      if(found EQUAL -1)
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        list(APPEND broken "${name}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

list(SORT counts)
set(previous "")
set(n 0)
foreach(pair ${counts} "")
  if(NOT pair STREQUAL previous)
    if(n GREATER 0)
      message(STATUS "${n} ${previous}")
    endif()
    set(previous "${pair}")
    set(n 0)
  endif()
  math(EXPR n "${n} + 1")
endforeach()

if(broken)
  list(LENGTH broken count)
  string(REPLACE ";" "\n" listing "${broken}")
  message(FATAL_ERROR "${count} includes break the folders' rule:\n${listing}")
endif()
