# Places the sample installation's initial files, made by the build in a
# staging directory, into an installation directory without losing what the
# system or a user wrote there:
#   cmake -DSTAGE=<staging dir> -DDEST=<installation dir> -P install.cmake
# STAGE/SAMPLE.LST names the files (relative paths, one a line). A file is
# copied when the installation lacks it, or when it is still the very file
# an earlier run placed there (its SHA-256 in DEST/SAMPLE.SUM) and the build
# made a new one. A file that was changed in the installation (a recording,
# an added action or module, an edited configuration) is kept as it is.
cmake_minimum_required(VERSION 3.20)
if(NOT STAGE OR NOT DEST)
  message(FATAL_ERROR "install.cmake: STAGE and DEST are needed")
endif()
file(STRINGS ${STAGE}/SAMPLE.LST files)
set(sums_file ${DEST}/SAMPLE.SUM)
set(placed "")
if(EXISTS ${sums_file})
  file(STRINGS ${sums_file} placed)
endif()

# The hash recorded for `f` in the sums, empty when none.
function(placed_sum f out)
  set(sum "")
  foreach(line IN LISTS placed)
    if(line MATCHES "^([0-9a-f]+)  (.*)$" AND CMAKE_MATCH_2 STREQUAL f)
      set(sum ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} "${sum}" PARENT_SCOPE)
endfunction()

# Copies through a temporary name, so a reader never sees half a file.
function(place src dst)
  get_filename_component(dir ${dst} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${src} ${dst}.new)
  file(RENAME ${dst}.new ${dst})
endfunction()

set(sums "")
foreach(f IN LISTS files)
  file(SHA256 ${STAGE}/${f} new)
  placed_sum(${f} was)
  if(NOT EXISTS ${DEST}/${f})
    place(${STAGE}/${f} ${DEST}/${f})
    string(APPEND sums "${new}  ${f}\n")
    continue()
  endif()
  file(SHA256 ${DEST}/${f} have)
  if(have STREQUAL new)
    string(APPEND sums "${new}  ${f}\n")
  elseif(was STREQUAL have)
    place(${STAGE}/${f} ${DEST}/${f})
    string(APPEND sums "${new}  ${f}\n")
  else()
    message(STATUS "Kept ${f} of ${DEST} as it is: it changed there")
    if(was)
      string(APPEND sums "${was}  ${f}\n")
    endif()
  endif()
endforeach()
file(WRITE ${sums_file}.new "${sums}")
file(RENAME ${sums_file}.new ${sums_file})
