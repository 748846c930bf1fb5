# Build helpers shared by every deliverable.

set(VS_WARNINGS -Wall -Wextra -Werror)

# Libraries of the system that are not targets of this build.
set(VS_SYSTEM_LIBS dl rt m pthread)

# ---- layers ---------------------------------------------------------------

# vs_layer(<name> <dir>... [ABOUT <text>]) adds each directory, in order, as
# the next layer up; ABOUT says what the layer holds (docs/layers.md). A
# listed directory without its CMakeLists.txt is a configure error. Each
# directory (and its fuzz/ folder) carries its layer as directory
# properties, which vs_check_layers reads for every target made there.
set(VS_LAYER_INDEX 0)
set_property(GLOBAL PROPERTY VS_LAYER_NAMES "")
macro(vs_layer layer_name)
  cmake_parse_arguments(_VS_LAYER "" "ABOUT" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VS_LAYER_NAMES ${layer_name})
  set_property(GLOBAL PROPERTY VS_LAYER_DIRS_${layer_name} ${_VS_LAYER_UNPARSED_ARGUMENTS})
  set_property(GLOBAL PROPERTY VS_LAYER_ABOUT_${layer_name} "${_VS_LAYER_ABOUT}")
  foreach(_vs_dir ${_VS_LAYER_UNPARSED_ARGUMENTS})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${_vs_dir}/CMakeLists.txt)
      message(FATAL_ERROR "Layer ${layer_name}: directory ${_vs_dir} is listed but missing")
    endif()
    set(VS_LAYER ${VS_LAYER_INDEX})
    set(VS_LAYER_NAME ${layer_name})
    add_subdirectory(${_vs_dir})
    _vs_mark_layer_dir(${_vs_dir} ${_vs_dir})
    if(VS_FUZZ AND EXISTS ${CMAKE_SOURCE_DIR}/${_vs_dir}/fuzz/CMakeLists.txt)
      add_subdirectory(${_vs_dir}/fuzz)
      _vs_mark_layer_dir(${_vs_dir}/fuzz ${_vs_dir})
    endif()
  endforeach()
  math(EXPR VS_LAYER_INDEX "${VS_LAYER_INDEX} + 1")
  unset(VS_LAYER)
  unset(VS_LAYER_NAME)
endmacro()

function(_vs_mark_layer_dir dir folder)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY VS_LAYER ${VS_LAYER})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY VS_LAYER_NAME ${VS_LAYER_NAME})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY VS_LAYER_DIR ${folder})
endfunction()

# Links that go up a layer on purpose, as "<from>-><to>" (see
# docs/ARCHITECTURE.md). Empty today.
set(VS_LAYER_EXCEPTIONS "")

# Marks a target of the helpers as a test (ARGN "TEST": it may use any
# layer, its links are only checked to exist) or not; either lies in a
# folder of a layer. Only the test helpers below make tests, and only
# programs: the check refuses any other target that carries the mark.
function(_vs_register_layered name)
  if(NOT DEFINED VS_LAYER)
    message(FATAL_ERROR "${name}: defined outside a vs_layer directory")
  endif()
  set_target_properties(${name} PROPERTIES VS_TEST "${ARGN}")
  if(ARGN)
    set_property(GLOBAL APPEND PROPERTY VS_TEST_TARGETS ${name})
  endif()
endfunction()

# Sets VS_TEST_CODE of <t>: "TEST" for a program of the test helpers,
# "HELPER" for a target of tests/support or one made from its own folder's
# tests/ folder alone, empty for the rest. Test code may use any layer; no
# library or program may link it.
function(_vs_classify t)
  get_target_property(mark ${t} VS_TEST)
  get_target_property(folder ${t} VS_LAYER_DIR)
  get_target_property(base ${t} SOURCE_DIR)
  set(code "")
  if(mark)
    get_property(registered GLOBAL PROPERTY VS_TEST_TARGETS)
    get_target_property(type ${t} TYPE)
    if(NOT t IN_LIST registered OR NOT type STREQUAL "EXECUTABLE")
      message(FATAL_ERROR "${t} is marked as a test, but only a program made by vs_test, "
                          "vs_bench or vs_fuzz is one")
    endif()
    set(code TEST)
  elseif(folder STREQUAL "tests/support")
    set(code HELPER)
  else()
    get_property(sources TARGET ${t} PROPERTY SOURCES)
    foreach(src IN LISTS sources)
      _vs_tests_owner("${src}" ${base} owner)
      if(NOT owner OR NOT owner STREQUAL folder)
        set(code "")
        break()
      endif()
      set(code HELPER)
    endforeach()
  endif()
  set_target_properties(${t} PROPERTIES VS_TEST_CODE "${code}")
endfunction()

# Gives every target of directory <dir> and the directories below it the
# layer of the nearest listed folder (a target outside every layer gets
# layer -1, below all) and appends the targets to <out>.
function(_vs_collect_targets dir layer name folder out)
  get_property(listed DIRECTORY ${dir} PROPERTY VS_LAYER SET)
  if(listed)
    get_property(layer DIRECTORY ${dir} PROPERTY VS_LAYER)
    get_property(name DIRECTORY ${dir} PROPERTY VS_LAYER_NAME)
    get_property(folder DIRECTORY ${dir} PROPERTY VS_LAYER_DIR)
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    set_target_properties(${t} PROPERTIES VS_LAYER ${layer} VS_LAYER_NAME "${name}"
                                          VS_LAYER_DIR "${folder}")
  endforeach()
  set(all ${${out}} ${targets})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vs_collect_targets(${sub} "${layer}" "${name}" "${folder}" all)
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# The targets whose links and objects <t> uses, as "<how>|<item>" in <out>:
# LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES ($<LINK_ONLY:x> read as x),
# $<TARGET_OBJECTS:x> in SOURCES and INTERFACE_SOURCES, and the linker
# options (LINK_OPTIONS, INTERFACE_LINK_OPTIONS, LINK_FLAGS). Any other
# generator expression stays as it is.
function(_vs_target_uses t out)
  set(uses "")
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_property(items TARGET ${t} PROPERTY ${prop})
    foreach(l IN LISTS items)
      if(l MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(l ${CMAKE_MATCH_1})
      endif()
      list(APPEND uses "links|${l}")
    endforeach()
  endforeach()
  foreach(prop SOURCES INTERFACE_SOURCES)
    get_property(items TARGET ${t} PROPERTY ${prop})
    foreach(s IN LISTS items)
      if(s MATCHES "^\\$<TARGET_OBJECTS:([^$<>]+)>$")
        list(APPEND uses "takes the objects of|${CMAKE_MATCH_1}")
      elseif(s MATCHES "\\$<")
        list(APPEND uses "compiles|${s}")
      endif()
    endforeach()
  endforeach()
  get_property(flags TARGET ${t} PROPERTY LINK_FLAGS)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  get_property(options TARGET ${t} PROPERTY LINK_OPTIONS)
  get_property(interface_options TARGET ${t} PROPERTY INTERFACE_LINK_OPTIONS)
  foreach(o IN LISTS flags options interface_options)
    list(APPEND uses "passes the link option|${o}")
  endforeach()
  set(${out} "${uses}" PARENT_SCOPE)
endfunction()

# The arguments of the flags <items>, each SHELL: group split into its own
# (as the build gives them to the tools), in <out>.
function(_vs_flag_args items out)
  set(args "")
  foreach(item IN LISTS items)
    if(item MATCHES "^SHELL:(.*)")
      separate_arguments(group UNIX_COMMAND "${CMAKE_MATCH_1}")
      list(APPEND args ${group})
    else()
      list(APPEND args "${item}")
    endif()
  endforeach()
  set(${out} "${args}" PARENT_SCOPE)
endfunction()

# The libraries that the linker flags <items> name, in <out>: -l<x>, -l <x>,
# -l:<file> and --library=<x>, and library files, given to the compiler
# driver or through -Wl, or LINKER:, alone or in a SHELL: group (a name
# given to -soname is the library's own).
function(_vs_flag_libraries items out)
  set(names "")
  set(next OFF)
  set(skip OFF)
  _vs_flag_args("${items}" args)
  foreach(a IN LISTS args)
    set(pieces "${a}")
    if(a MATCHES "^(-Wl,|LINKER:)(.*)")
      string(REPLACE "," ";" pieces "${CMAKE_MATCH_2}")
    endif()
    foreach(p IN LISTS pieces)
      if(skip)
        set(skip OFF)
      elseif(next)
        list(APPEND names "${p}")
        set(next OFF)
      elseif(p MATCHES "^(-soname|-h)$")
        set(skip ON)
      elseif(p MATCHES "^(-l|--library)$")
        set(next ON)
      elseif(p MATCHES "^(-l:?|--library=)(.+)$")
        list(APPEND names "${CMAKE_MATCH_2}")
      elseif(p MATCHES "^[^-].*\\.(a|so)(\\.[0-9.]+)?$")
        list(APPEND names "${p}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# An imported target stands for something from outside the build: one
# whose files lie in the tree or the build tree would hand another folder's
# output round the check.
function(_vs_check_imported t how item)
  set(files "")
  foreach(prop IMPORTED_LOCATION IMPORTED_IMPLIB IMPORTED_OBJECTS INTERFACE_LINK_LIBRARIES)
    get_property(v TARGET ${item} PROPERTY ${prop})
    list(APPEND files ${v})
  endforeach()
  get_property(configs TARGET ${item} PROPERTY IMPORTED_CONFIGURATIONS)
  foreach(c IN LISTS configs)
    string(TOUPPER "${c}" c)
    get_property(v TARGET ${item} PROPERTY IMPORTED_LOCATION_${c})
    list(APPEND files ${v})
  endforeach()
  foreach(f IN LISTS files)
    if(TARGET "${f}" OR NOT IS_ABSOLUTE "${f}")
      continue()
    endif()
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${f}" NORMALIZE in_tree)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${f}" NORMALIZE in_build)
    if(in_tree OR in_build)
      message(FATAL_ERROR "${t} ${how} ${item}, an imported target for ${f} of this build: "
                          "a library or program links the target that makes it")
    endif()
  endforeach()
endfunction()

# The linker flags that a folder sets for every target made there
# (CMAKE_<kind>_LINKER_FLAGS[_<config>]) name no library of the build.
function(_vs_check_folder_link_flags dir)
  foreach(kind EXE SHARED MODULE STATIC)
    foreach(suffix "" _DEBUG _RELEASE _RELWITHDEBINFO _MINSIZEREL)
      set(var CMAKE_${kind}_LINKER_FLAGS${suffix})
      get_directory_property(flags DIRECTORY ${dir} DEFINITION ${var})
      separate_arguments(flags UNIX_COMMAND "${flags}")
      _vs_flag_libraries("${flags}" names)
      foreach(n IN LISTS names)
        if(NOT n IN_LIST VS_SYSTEM_LIBS)
          message(FATAL_ERROR "${dir} sets ${var} to link ${n}: "
                              "a library or program names the targets it links")
        endif()
      endforeach()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vs_check_folder_link_flags(${sub})
  endforeach()
endfunction()

# Checks one use <item> of <t>: a generator expression is refused in a
# library or program; a name must be a target of this build (or a system
# library, a flag, an imported target) in the same layer or below.
function(_vs_check_use t how item)
  get_target_property(is_test ${t} VS_TEST_CODE)
  if(item MATCHES "\\$<")
    if(is_test)
      return()
    endif()
    message(FATAL_ERROR "${t} ${how} ${item} through a generator expression: "
                        "a library or program names what it uses")
  endif()
  if(item MATCHES "^(-|LINKER:|SHELL:)" OR how STREQUAL "passes the link option")
    _vs_flag_libraries("${item}" names)
    foreach(n IN LISTS names)
      if(NOT is_test AND NOT n IN_LIST VS_SYSTEM_LIBS)
        message(FATAL_ERROR "${t} ${how} ${item}, which links ${n}: "
                            "a library or program names the targets it links")
      endif()
    endforeach()
    return()
  endif()
  # (an imported target found in a folder is not visible here; an alias is)
  if(item IN_LIST VS_SYSTEM_LIBS OR (item MATCHES "::" AND NOT TARGET ${item}))
    return()
  endif()
  if(NOT TARGET ${item})
    message(FATAL_ERROR "${t} ${how} ${item}, which is not a target of this build")
  endif()
  get_target_property(real ${item} ALIASED_TARGET)
  if(real)
    set(item ${real})
  endif()
  get_target_property(imported ${item} IMPORTED)
  if(imported AND NOT is_test)
    _vs_check_imported(${t} "${how}" ${item})
  endif()
  if(imported OR is_test OR "${t}->${item}" IN_LIST VS_LAYER_EXCEPTIONS)
    return()
  endif()
  get_target_property(test_code ${item} VS_TEST_CODE)
  if(test_code)
    message(FATAL_ERROR "${t} ${how} ${item}, which is test code: a library or program "
                        "does not use it")
  endif()
  get_target_property(own ${t} VS_LAYER)
  get_target_property(other ${item} VS_LAYER)
  if(other GREATER own)
    get_target_property(own_name ${t} VS_LAYER_NAME)
    get_target_property(other_name ${item} VS_LAYER_NAME)
    message(FATAL_ERROR "${t} (layer ${own_name}) ${how} ${item} (layer ${other_name}): "
                        "a link may not go up a layer")
  endif()
endfunction()

# The folder of the tree that owns <path> (the longest listed folder that
# holds it), relative to the tree, in <out>; empty when none does.
function(_vs_owning_folder path out)
  get_property(dirs GLOBAL PROPERTY VS_LAYER_ALL_DIRS)
  set(best "")
  string(LENGTH "" best_len)
  foreach(d IN LISTS dirs)
    cmake_path(IS_PREFIX d "${path}" NORMALIZE in_d)
    string(LENGTH "${d}" len)
    if(in_d AND len GREATER best_len)
      set(best ${d})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Sets <out> to <inc> (an include directory of <t>, relative to <base>)
# when it reaches into another folder: in the tree, anything but <t>'s own
# folder and include/; in the build tree, another folder's output.
function(_vs_include_reach t inc base out)
  get_target_property(folder ${t} VS_LAYER_DIR)
  cmake_path(ABSOLUTE_PATH inc BASE_DIRECTORY ${base} NORMALIZE)
  set(bad "")
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${inc}" NORMALIZE in_build)
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${inc}" NORMALIZE in_tree)
  if(in_build)
    cmake_path(RELATIVE_PATH inc BASE_DIRECTORY ${CMAKE_BINARY_DIR} OUTPUT_VARIABLE rel)
    _vs_owning_folder("${rel}" owner)
    if(owner AND NOT owner STREQUAL folder)
      set(bad ${inc})
    endif()
  elseif(in_tree)
    set(own ${CMAKE_SOURCE_DIR}/${folder})
    set(shared ${CMAKE_SOURCE_DIR}/include)
    cmake_path(IS_PREFIX own "${inc}" NORMALIZE in_own)
    cmake_path(IS_PREFIX shared "${inc}" NORMALIZE in_shared)
    if(NOT (folder AND in_own) AND NOT in_shared)
      set(bad ${inc})
    endif()
  endif()
  set(${out} "${bad}" PARENT_SCOPE)
endfunction()

# The directories that the compiler flags <items> add to the include
# path (-I, -isystem, -iquote, -idirafter, joined or apart, alone or in a
# SHELL: group), in <out>.
function(_vs_flag_includes items out)
  set(found "")
  set(next OFF)
  _vs_flag_args("${items}" args)
  foreach(a IN LISTS args)
    if(next)
      list(APPEND found "${a}")
      set(next OFF)
    elseif(a MATCHES "^(-I|-isystem|-iquote|-idirafter|--include-directory)$")
      set(next ON)
    elseif(a MATCHES "^(-I|-isystem|-iquote|-idirafter|--include-directory=)(.+)$")
      list(APPEND found "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# A library or program includes from its own folder, from include/ and from
# outside the tree; a folder of another deliverable is reached through a
# target of that folder (its include directories travel with the link).
# Include directories given as compiler options, or to one source file,
# count the same; so does a source file of another folder compiled by path.
function(_vs_check_includes t)
  get_target_property(folder ${t} VS_LAYER_DIR)
  get_target_property(source_dir ${t} SOURCE_DIR)
  set(found "")
  foreach(prop INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
    get_property(items TARGET ${t} PROPERTY ${prop})
    foreach(inc IN LISTS items)
      if(inc MATCHES "\\$<")
        message(FATAL_ERROR "${t} includes ${inc} through a generator expression: "
                            "a library or program names its include directories")
      endif()
      list(APPEND found "${inc}")
    endforeach()
  endforeach()
  set(options "")
  foreach(prop COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS COMPILE_FLAGS)
    get_property(items TARGET ${t} PROPERTY ${prop})
    if(prop STREQUAL "COMPILE_FLAGS")
      separate_arguments(items UNIX_COMMAND "${items}")
    endif()
    list(APPEND options ${items})
  endforeach()
  get_property(sources TARGET ${t} PROPERTY SOURCES)
  foreach(src IN LISTS sources)
    if(src MATCHES "\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${abs}" NORMALIZE in_tree)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${abs}" NORMALIZE in_build)
    if(in_tree AND NOT in_build)
      cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE rel)
      _vs_owning_folder("${rel}" owner)
      if(owner AND NOT owner STREQUAL folder)
        message(FATAL_ERROR "${t} compiles ${src}, a source of ${owner}: "
                            "link a target of that folder instead")
      endif()
    endif()
    get_source_file_property(incs "${abs}" TARGET_DIRECTORY ${t} INCLUDE_DIRECTORIES)
    if(incs)
      list(APPEND found ${incs})
    endif()
    foreach(prop COMPILE_OPTIONS COMPILE_FLAGS)
      get_source_file_property(items "${abs}" TARGET_DIRECTORY ${t} ${prop})
      if(items)
        if(prop STREQUAL "COMPILE_FLAGS")
          separate_arguments(items UNIX_COMMAND "${items}")
        endif()
        list(APPEND options ${items})
      endif()
    endforeach()
  endforeach()
  _vs_flag_includes("${options}" flagged)
  foreach(inc IN LISTS found flagged)
    _vs_include_reach(${t} "${inc}" ${source_dir} bad)
    if(bad)
      message(FATAL_ERROR "${t} includes ${bad}, which reaches into another folder: "
                          "link a target of that folder instead")
    endif()
  endforeach()
endfunction()

# The folder whose tests/ folder <item> (a path, a source, a definition)
# names, relative to the tree, in <out>; empty when it names none. A
# relative path is taken from <base>.
function(_vs_tests_owner item base out)
  set(owner "")
  if(NOT IS_ABSOLUTE "${item}" AND NOT item MATCHES "[$=]")
    set(item ${base}/${item})
  endif()
  if(IS_ABSOLUTE "${item}" AND NOT item MATCHES "\\$<")
    cmake_path(NORMAL_PATH item)
  endif()
  string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" root "${CMAKE_SOURCE_DIR}/")
  if(item MATCHES "${root}([^\";]*)")
    set(rel "/${CMAKE_MATCH_1}/")
    string(FIND "${rel}" "/tests/" at)
    if(at GREATER 0)
      math(EXPR at "${at} - 1")
      string(SUBSTRING "${rel}" 1 ${at} owner)
    endif()
  endif()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# Fails when one of <items> of <t> (as property <prop> of <of>) names the
# tests/ folder of another folder than <folder>.
function(_vs_refuse_tests_reach t folder of prop items)
  get_target_property(base ${of} SOURCE_DIR)
  foreach(item IN LISTS items)
    _vs_tests_owner("${item}" ${base} owner)
    if(NOT owner)
      continue()
    endif()
    cmake_path(IS_PREFIX folder "${owner}" NORMALIZE own)
    if(NOT folder OR NOT own)
      set(via "")
      if(NOT of STREQUAL t)
        set(via " through ${of}")
      endif()
      message(FATAL_ERROR "${t} reaches into ${owner}/tests${via} (${prop} ${item}): "
                          "the tests/ folder of a deliverable is its own; "
                          "what several share is a library of tests/support")
    endif()
  endforeach()
endfunction()

# A deliverable's tests/ folder serves it alone: no target of another
# folder includes, compiles or names a path there, nor links or waits for
# a target made from there.
function(_vs_check_tests_reach t)
  get_target_property(folder ${t} VS_LAYER_DIR)
  foreach(prop INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES SOURCES INTERFACE_SOURCES
               COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
    get_property(items TARGET ${t} PROPERTY ${prop})
    _vs_refuse_tests_reach(${t} "${folder}" ${t} ${prop} "${items}")
  endforeach()
  set(used "")
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES)
    get_property(items TARGET ${t} PROPERTY ${prop})
    foreach(l IN LISTS items)
      if(l MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(l ${CMAKE_MATCH_1})
      endif()
      if(TARGET "${l}")
        get_target_property(real ${l} ALIASED_TARGET)
        if(real)
          set(l ${real})
        endif()
        get_target_property(imported ${l} IMPORTED)
        if(NOT imported)
          list(APPEND used ${l})
        endif()
      endif()
    endforeach()
  endforeach()
  foreach(u IN LISTS used)
    foreach(prop SOURCES INTERFACE_SOURCES INTERFACE_INCLUDE_DIRECTORIES)
      get_property(items TARGET ${u} PROPERTY ${prop})
      _vs_refuse_tests_reach(${t} "${folder}" ${u} ${prop} "${items}")
    endforeach()
  endforeach()
endfunction()

# Checks every target of the build, made by the helpers below or not: each
# link and each use of another target's objects must name a target of the
# same layer or below; a library or program (not a test) names its links
# plainly and includes only its own folder and include/.
function(vs_check_layers)
  set(all_dirs "")
  get_property(names GLOBAL PROPERTY VS_LAYER_NAMES)
  foreach(n IN LISTS names)
    get_property(d GLOBAL PROPERTY VS_LAYER_DIRS_${n})
    list(APPEND all_dirs ${d})
  endforeach()
  set_property(GLOBAL PROPERTY VS_LAYER_ALL_DIRS ${all_dirs})
  set(targets "")
  _vs_collect_targets(${CMAKE_SOURCE_DIR} -1 "(none)" "" targets)
  set_property(GLOBAL PROPERTY VS_TARGETS ${targets})
  foreach(t IN LISTS targets)
    _vs_classify(${t})
  endforeach()
  _vs_check_folder_link_flags(${CMAKE_SOURCE_DIR})
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    _vs_target_uses(${t} uses)
    foreach(u IN LISTS uses)
      string(FIND "${u}" "|" bar)
      string(SUBSTRING "${u}" 0 ${bar} how)
      math(EXPR bar "${bar} + 1")
      string(SUBSTRING "${u}" ${bar} -1 item)
      _vs_check_use(${t} "${how}" "${item}")
    endforeach()
    get_target_property(is_test ${t} VS_TEST_CODE)
    if(NOT is_test)
      _vs_check_includes(${t})
    endif()
    _vs_check_tests_reach(${t})
  endforeach()
  _vs_check_public_headers("${targets}")
  # Batches last: the checks above read the sources each target names.
  foreach(t IN LISTS targets)
    get_target_property(unity ${t} VS_UNITY_TARGET)
    if(VS_UNITY AND unity)
      _vs_unity_setup(${t})
    endif()
  endforeach()
  if(VS_STD_PCH_HEADERS)
    _vs_std_pchs("${targets}")
  endif()
endfunction()

# The headers of include/ that the source <file> names in its #include
# lines, in <out>.
function(_vs_shared_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(found "")
  foreach(l IN LISTS lines)
    if(l MATCHES "include[ \t]*[<\"]([^>\"/]+)[>\"]")
      set(name ${CMAKE_MATCH_1})
      if(EXISTS ${CMAKE_SOURCE_DIR}/include/${name})
        list(APPEND found ${name})
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# vs_check_include_owners(<table>): every header of include/ has one row of
# <table> ("<header> <owner folder> api|layout") and every row a header; a
# library or program folder (its tests/ and fuzz/ folders aside) includes,
# directly or through other headers of include/, an "api" header only of
# an owner in its own layer or below.
function(vs_check_include_owners table)
  file(STRINGS ${CMAKE_SOURCE_DIR}/${table} rows REGEX "^[^#]")
  file(GLOB headers RELATIVE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/include/*.h)
  set(listed "")
  foreach(r IN LISTS rows)
    string(REGEX MATCHALL "[^ \t]+" f "${r}")
    list(LENGTH f n)
    if(NOT n EQUAL 3)
      message(FATAL_ERROR "${table}: \"${r}\" is not \"<header> <owner folder> api|layout\"")
    endif()
    list(GET f 0 h)
    list(GET f 1 owner)
    list(GET f 2 kind)
    get_property(layer DIRECTORY ${CMAKE_SOURCE_DIR}/${owner} PROPERTY VS_LAYER)
    get_property(folder DIRECTORY ${CMAKE_SOURCE_DIR}/${owner} PROPERTY VS_LAYER_DIR)
    if(NOT h IN_LIST headers OR h IN_LIST listed)
      message(FATAL_ERROR "${table}: ${h} is no header of include/, or is listed twice")
    elseif(NOT kind MATCHES "^(api|layout)$" OR NOT folder STREQUAL owner)
      message(FATAL_ERROR "${table}: ${h}: the owner must be a listed folder and the "
                          "kind api or layout")
    endif()
    list(APPEND listed ${h})
    set(_layer_${h} ${layer})
    set(_owner_${h} ${owner})
    set(_kind_${h} ${kind})
  endforeach()
  foreach(h IN LISTS headers)
    if(NOT h IN_LIST listed)
      message(FATAL_ERROR "${table} gives include/${h} no owner")
    endif()
    _vs_shared_includes(${CMAKE_SOURCE_DIR}/include/${h} _deps_${h})
  endforeach()
  # What including each header brings in (its closure over include/).
  foreach(h IN LISTS headers)
    set(todo ${h})
    set(seen "")
    while(todo)
      list(POP_FRONT todo x)
      if(NOT x IN_LIST seen)
        list(APPEND seen ${x})
        list(APPEND todo ${_deps_${x}})
      endif()
    endwhile()
    set(_all_${h} ${seen})
  endforeach()
  get_property(dirs GLOBAL PROPERTY VS_LAYER_ALL_DIRS)
  foreach(d IN LISTS dirs)
    get_property(layer DIRECTORY ${CMAKE_SOURCE_DIR}/${d} PROPERTY VS_LAYER)
    file(GLOB_RECURSE files RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${d}/*.cpp
         ${CMAKE_SOURCE_DIR}/${d}/*.c ${CMAKE_SOURCE_DIR}/${d}/*.h)
    foreach(f IN LISTS files)
      _vs_owning_folder("${f}" owner_dir)
      if(NOT owner_dir STREQUAL d OR "/${f}" MATCHES "/(tests|fuzz)/")
        continue()
      endif()
      _vs_shared_includes(${CMAKE_SOURCE_DIR}/${f} direct)
      foreach(i IN LISTS direct)
        foreach(h IN LISTS _all_${i})
          if(_kind_${h} STREQUAL "api" AND _layer_${h} GREATER layer)
            message(FATAL_ERROR "${f} includes ${h} (through ${i}), the interface of "
                                "${_owner_${h}}, a higher layer: a lower folder may include "
                                "only a header that ${table} calls a shared layout")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# vs_layer_list(<file>) writes the layers and their folders as markdown to
# the build directory and fails the configure when <file> (relative to the
# source tree) is not the same, so the committed list cannot lag the build.
function(vs_layer_list file)
  set(text "# Layers\n\n<!-- Written by the configure from the vs_layer calls of the root\n")
  string(APPEND text "CMakeLists.txt (vs_layer_list in cmake/vs.cmake); edit those. -->\n\n")
  string(APPEND text "Each folder of the build belongs to one layer, lowest first. The configure\n")
  string(APPEND text "checks every target made in a folder, by the helpers of cmake/vs.cmake or\n")
  string(APPEND text "not: a library or program uses targets of its own layer or below (through\n")
  string(APPEND text "its links, its interface links and the objects it takes), names them\n")
  string(APPEND text "without generator expressions or linker flags (its own, or its folder's),\n")
  string(APPEND text "compiles only its own folder's sources, includes only its own folder and\n")
  string(APPEND text "include/ (however the include path is given: include directories,\n")
  string(APPEND text "compiler options, one source file's properties), and links no imported\n")
  string(APPEND text "target that stands for a file of the build. Test code (test programs,\n")
  string(APPEND text "tests/support and what a folder makes from its tests/ folder alone) may\n")
  string(APPEND text "use any layer, and no library or program links it. No target reaches\n")
  string(APPEND text "into another folder's tests/ folder: test helpers that several folders\n")
  string(APPEND text "share are libraries of tests/support. Each header a library shows its\n")
  string(APPEND text "users compiles alone (vs_header_check_<library>).\n\n")
  get_property(names GLOBAL PROPERTY VS_LAYER_NAMES)
  set(number 0)
  foreach(n IN LISTS names)
    math(EXPR number "${number} + 1")
    get_property(about GLOBAL PROPERTY VS_LAYER_ABOUT_${n})
    get_property(dirs GLOBAL PROPERTY VS_LAYER_DIRS_${n})
    string(APPEND text "${number}. `${n}`: ${about}\n")
    foreach(d IN LISTS dirs)
      string(APPEND text "   - `${d}`\n")
    endforeach()
  endforeach()
  get_filename_component(name ${file} NAME)
  file(WRITE ${CMAKE_BINARY_DIR}/${name} "${text}")
  set(committed "")
  if(EXISTS ${CMAKE_SOURCE_DIR}/${file})
    file(READ ${CMAKE_SOURCE_DIR}/${file} committed)
  endif()
  if(NOT committed STREQUAL text)
    message(FATAL_ERROR "${file} does not list the layers of this build; "
                        "copy ${CMAKE_BINARY_DIR}/${name} over it")
  endif()
endfunction()

# ---- precompiled headers --------------------------------------------------

# vs_pch(<target> [LIBRARY] HEADERS <header>... [OPTIONS <option>...]
#        [LINKS <target>...]) precompiles <headers> once for every target
# compiled with the same flags (_vs_use_pch): <target> is a program of an
# empty source, compiled with <options>, that only anchors the header (as
# code of a library with LIBRARY: clang refuses a header compiled as the
# other kind). It is a program in either case: a source waits for a
# program it depends on to be built, but only for a library's objects to
# be compiled. Its compiles run through scripts/pch_cc.sh, which writes the
# header's checksum beside it whenever it is written, before any source
# that uses it is compiled; clang's header names the build directory, so
# its sum is taken over what went into it (cmake/checksum.cmake), the same
# in every clone.
function(vs_pch name)
  cmake_parse_arguments(A "LIBRARY" "" "HEADERS;OPTIONS;LINKS" ${ARGN})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  if(A_LIBRARY)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIC)
  endif()
  target_compile_options(${name} PRIVATE ${A_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_LINKS})
  target_precompile_headers(${name} PRIVATE ${A_HEADERS})
  set(sum "")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # clang records the headers' times in it, which a header restored from
    # the compiler cache (or written afresh) no longer has.
    target_compile_options(${name} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    set(sum -DCLANG=${CMAKE_CXX_COMPILER} -DBUILD=${CMAKE_BINARY_DIR})
  endif()
  set(launcher ${CMAKE_SOURCE_DIR}/scripts/pch_cc.sh ${CMAKE_COMMAND} ${sum} -- ${VS_PCH_LAUNCHER})
  set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
endfunction()

# Target <name> uses precompiled header <pch> (vs_pch).
function(_vs_use_pch name pch)
  target_precompile_headers(${name} REUSE_FROM ${pch})
  if(VS_PCH_LAUNCHER)
    set_target_properties(${name} PROPERTIES C_COMPILER_LAUNCHER "${VS_PCH_LAUNCHER}"
                                             CXX_COMPILER_LAUNCHER "${VS_PCH_LAUNCHER}")
  endif()
endfunction()

# The standard headers precompiled (VS_STD_PCH_HEADERS) that target <t>
# would use, in <out>: clang refuses a header compiled with other options,
# visibility or kind of code (a library's or a program's), so each set of
# them has its header.
function(_vs_std_pch_name t out)
  get_target_property(type ${t} TYPE)
  get_target_property(options ${t} COMPILE_OPTIONS)
  set(kind program)
  if(NOT type STREQUAL "EXECUTABLE")
    set(kind library)
  endif()
  set(key "${kind}|${options}")
  foreach(prop CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
    get_target_property(v ${t} ${prop})
    string(APPEND key "|${v}")
  endforeach()
  string(MD5 hash "${key}")
  string(SUBSTRING ${hash} 0 8 hash)
  set(${out} vs_std_pch_${kind}_${hash} PARENT_SCOPE)
endfunction()

# A set of options gets its header only when at least this many C++
# compiles (batches once batched) of the targets marked VS_STD_PCH share
# it: making one (the header and its anchor program) costs about as much
# processor time as it saves three of them.
set(VS_STD_PCH_MIN_USES 3)

# Gives each of <targets> marked VS_STD_PCH its precompiled standard
# headers (_vs_std_pch), when enough compiles share them.
function(_vs_std_pchs targets)
  set(marked "")
  foreach(t IN LISTS targets)
    get_target_property(std_pch ${t} VS_STD_PCH)
    if(NOT std_pch)
      continue()
    endif()
    _vs_std_pch_name(${t} pch)
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cxx)$")
    list(LENGTH sources n)
    if(NOT DEFINED uses_${pch})
      set(uses_${pch} 0)
    endif()
    math(EXPR uses_${pch} "${uses_${pch}} + ${n}")
    list(APPEND marked ${t})
  endforeach()
  foreach(t IN LISTS marked)
    _vs_std_pch_name(${t} pch)
    if(uses_${pch} GREATER_EQUAL VS_STD_PCH_MIN_USES)
      _vs_std_pch(${t} ${pch})
    endif()
  endforeach()
endfunction()

# Target <t> uses the standard headers precompiled as <pch>
# (_vs_std_pch_name), made the first time a target needs it.
function(_vs_std_pch t pch)
  get_target_property(type ${t} TYPE)
  get_target_property(options ${t} COMPILE_OPTIONS)
  set(library "")
  if(NOT type STREQUAL "EXECUTABLE")
    set(library LIBRARY)
  endif()
  if(NOT TARGET ${pch})
    vs_pch(${pch} ${library} OPTIONS ${options} HEADERS ${VS_STD_PCH_HEADERS})
    foreach(prop CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
      get_target_property(v ${t} ${prop})
      if(v)
        set_target_properties(${pch} PROPERTIES ${prop} ${v})
      endif()
    endforeach()
  endif()
  _vs_use_pch(${t} ${pch})
endfunction()

# ---- deliverables ---------------------------------------------------------

# VS_UNITY compiles the sources of each library, program, test program and
# fuzz harness in batches of VS_UNITY_BATCH, one compile per batch: the
# headers they share are read once per batch.
option(VS_UNITY "Compile each library and program in batches of its sources" OFF)
set(VS_UNITY_BATCH 16 CACHE STRING "Sources per batch of a unity build (0: the whole target)")

# Whether <src> of target <t> may go into a batch (<out>): a C or C++ source
# of the tree with no compile settings of its own, and no load constructor
# (or unload destructor): in a batch, that would run before the static
# set-up of every source batched with it.
function(_vs_unity_batchable t src out)
  set(${out} OFF PARENT_SCOPE)
  if(NOT src MATCHES "\\.(c|cpp)$" OR NOT EXISTS ${src})
    return()
  endif()
  foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(v ${src} TARGET_DIRECTORY ${t} ${prop})
    if(v)
      return()
    endif()
  endforeach()
  file(STRINGS ${src} hooks REGEX "__attribute__\\(\\((con|de)structor" LIMIT_COUNT 1)
  if(NOT hooks)
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

# Writes batch <file> of <sources> (rewritten only when it changes, so that
# a configure does not recompile it). A batch names its sources relative to
# itself: its contents, and so the compiler cache's key, are the same in
# every clone of the tree that has its build directory in the same place.
function(_vs_unity_write file sources)
  cmake_path(GET file PARENT_PATH dir)
  set(text "")
  foreach(src IN LISTS sources)
    cmake_path(RELATIVE_PATH src BASE_DIRECTORY ${dir} OUTPUT_VARIABLE rel)
    string(APPEND text "#include \"${rel}\"\n")
  endforeach()
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
endfunction()

# Batches the sources of a target (VS_UNITY_TARGET) once all of them are
# known, in their order and per language; the sources kept out are linked
# after the batches. A language with fewer than two sources to batch is
# compiled as it is.
function(_vs_unity_setup t)
  get_target_property(sources ${t} SOURCES)
  get_target_property(base ${t} SOURCE_DIR)
  get_target_property(bin ${t} BINARY_DIR)
  set(kept "")
  set(c "")
  set(cxx "")
  foreach(entry IN LISTS sources)
    set(src ${entry})
    if(NOT src MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${base} NORMALIZE)
    endif()
    _vs_unity_batchable(${t} "${src}" ok)
    if(NOT ok)
      list(APPEND kept "${entry}")
    elseif(src MATCHES "\\.c$")
      list(APPEND c ${src})
    else()
      list(APPEND cxx ${src})
    endif()
  endforeach()
  set(batches "")
  foreach(lang c cxx)
    list(LENGTH ${lang} n)
    if(n LESS 2)
      list(APPEND kept ${${lang}})
      continue()
    endif()
    set(size ${VS_UNITY_BATCH})
    if(size LESS_EQUAL 0 OR size GREATER n)
      set(size ${n})
    endif()
    set(i 0)
    foreach(first RANGE 0 ${n} ${size})
      if(first EQUAL n)
        break()
      endif()
      list(SUBLIST ${lang} ${first} ${size} part)
      set(file ${bin}/unity/${t}_${i}.${lang})
      _vs_unity_write(${file} "${part}")
      list(APPEND batches ${file})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  if(NOT batches)
    return()
  endif()
  set_property(TARGET ${t} PROPERTY SOURCES ${batches} ${kept})
  # GCC takes a type of an anonymous namespace in a batched source for one
  # of a header (it is not in the main file) and warns of a class that
  # holds one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# vs_library(<target> <SHARED|STATIC|OBJECT> SOURCES ... [LINKS ...] [OUTPUT name])
# Deliverable X builds libx.so (lower case).
function(vs_library name kind)
  cmake_parse_arguments(A "" "OUTPUT" "SOURCES;LINKS" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES VS_UNITY_TARGET ON)
  target_compile_options(${name} PRIVATE ${VS_WARNINGS} ${VS_COVERAGE_FLAGS})
  target_link_libraries(${name} PUBLIC vs_headers ${A_LINKS})
  set_target_properties(${name} PROPERTIES VS_STD_PCH ON)
  if(A_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT})
  endif()
  # Every symbol a shared library uses is found when it is linked; but
  # clang links the sanitizer runtime into programs only, so a clang
  # sanitizer build leaves the runtime's symbols to the program and checks
  # the rest in one link of them all (vs_check_undefined).
  if(NOT kind STREQUAL "SHARED")
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VS_SANITIZE OR VS_TSAN))
    set_property(GLOBAL APPEND PROPERTY VS_SHARED_LIBRARIES ${name})
  else()
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  _vs_register_layered(${name})
endfunction()

# vs_jni_library(<target> SOURCES ... [LINKS ...]) builds lib<target>.so of
# Java natives over the JNI kit (java/jnikit), exporting the natives alone
# by their plain JNI names, as <target>.map of its folder lists them.
function(vs_jni_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  vs_library(${name} SHARED SOURCES ${A_SOURCES} LINKS jnikit ${A_LINKS})
  set(map ${CMAKE_CURRENT_SOURCE_DIR}/${name}.map)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
endfunction()

# The pages a leak check reads, mapped in at the program's start (in the
# AddressSanitizer build).
function(_vs_sanitizer_pages name)
  if(TARGET vs_sanitizer_pages)
    target_link_libraries(${name} PRIVATE vs_sanitizer_pages)
  endif()
endfunction()

# vs_program(<target> SOURCES ... [LINKS ...] [OUTPUT name])
function(vs_program name)
  cmake_parse_arguments(A "" "OUTPUT" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vs_sanitizer_pages(${name})
  set_target_properties(${name} PROPERTIES VS_UNITY_TARGET ON)
  target_compile_options(${name} PRIVATE ${VS_WARNINGS} ${VS_COVERAGE_FLAGS})
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS})
  set_target_properties(${name} PROPERTIES VS_STD_PCH ON)
  if(A_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT})
  endif()
  _vs_register_layered(${name})
endfunction()

# A program linked with every shared library that leaves symbols to the
# program (vs_library): the linker finds each of their symbols or fails,
# as -Wl,--no-undefined does for the others. Built by default.
function(vs_check_undefined)
  get_property(libraries GLOBAL PROPERTY VS_SHARED_LIBRARIES)
  if(NOT libraries)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vs_check_undefined.cpp CONTENT "int main() {}\n")
  add_executable(vs_check_undefined ${CMAKE_BINARY_DIR}/vs_check_undefined.cpp)
  target_link_libraries(vs_check_undefined PRIVATE ${libraries})
  target_link_options(vs_check_undefined PRIVATE -Wl,--no-as-needed -Wl,--no-allow-shlib-undefined)
endfunction()

# vs_header_check(<target> <dir> [CXX_ONLY <header>...]) compiles every
# header of <dir> alone, each in a source of its own: as C++ and, unless it
# is named C++ only, as C, as a client in C includes it. Built by default.
function(vs_header_check target dir)
  cmake_parse_arguments(A "" "" "CXX_ONLY" ${ARGN})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
  set(c_headers ${headers})
  list(REMOVE_ITEM c_headers ${A_CXX_ONLY})
  set(sources "")
  _vs_header_sources(${CMAKE_BINARY_DIR}/${target} ${dir} "${headers}" "${c_headers}" sources)
  add_library(${target} OBJECT ${sources})
  # (nothing to optimise: the sources only include)
  target_compile_options(${target} PRIVATE ${VS_WARNINGS} -O0)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# Writes one source per header of <headers> (relative to <dir>) that
# includes it alone, as C++, and as C for those of <c_headers>, below
# <out_dir>; appends the sources to the list named <var>.
function(_vs_header_sources out_dir dir headers c_headers var)
  set(list ${${var}})
  foreach(h IN LISTS headers)
    string(REGEX REPLACE "[/.]" "_" stem ${h})
    set(languages cpp)
    if(h IN_LIST c_headers)
      list(APPEND languages c)
    endif()
    foreach(ext IN LISTS languages)
      file(CONFIGURE OUTPUT ${out_dir}/${stem}.${ext} CONTENT "#include \"${h}\"\n")
      list(APPEND list ${out_dir}/${stem}.${ext})
    endforeach()
  endforeach()
  set(${var} ${list} PARENT_SCOPE)
endfunction()

# The headers of <dir> and below, but in tests/ and fuzz/, relative to it,
# in <out>; those written for C too (they test __cplusplus) in <c_out>.
function(_vs_public_headers dir out c_out)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
  list(FILTER headers EXCLUDE REGEX "(^|/)(tests|fuzz)/")
  set(c_headers "")
  foreach(h IN LISTS headers)
    file(STRINGS ${dir}/${h} guard REGEX "__cplusplus" LIMIT_COUNT 1)
    if(guard)
      list(APPEND c_headers ${h})
    endif()
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
  set(${c_out} ${c_headers} PARENT_SCOPE)
endfunction()

# Gives <check> the include directories of each of <libraries> made in
# <dir> or a folder above it (but the root).
function(_vs_folder_requirements check dir libraries)
  foreach(l IN LISTS libraries)
    get_target_property(type ${l} TYPE)
    get_target_property(made ${l} SOURCE_DIR)
    cmake_path(IS_PREFIX made "${dir}" NORMALIZE around)
    if(around AND NOT made STREQUAL CMAKE_SOURCE_DIR AND NOT type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${l},INCLUDE_DIRECTORIES>)
    endif()
  endforeach()
endfunction()

# Every library that shows a folder of the tree to its users (its interface
# include directories, include/ apart: vs_header_check covers it) has each
# header there, and below but in tests/ and fuzz/, compiled alone (target
# vs_header_check_<library>): as C++, and as C too when it is written for C
# (it tests __cplusplus). The headers see what the library's users see and
# what the libraries made in the folder around them see.
function(_vs_check_public_headers targets)
  set(seen ${CMAKE_SOURCE_DIR}/include)
  set(libraries "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(is_test ${t} VS_TEST_CODE)
    if(NOT is_test AND type MATCHES "LIBRARY$")
      list(APPEND libraries ${t})
    endif()
  endforeach()
  foreach(t IN LISTS libraries)
    set(check vs_header_check_${t})
    set(sources "")
    set(shown "")
    get_property(dirs TARGET ${t} PROPERTY INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir IN LISTS dirs)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${dir}" NORMALIZE in_tree)
      if(NOT in_tree OR dir IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${dir})
      list(APPEND shown ${dir})
      list(LENGTH shown n)
      _vs_public_headers(${dir} headers c_headers)
      _vs_header_sources(${CMAKE_BINARY_DIR}/${check}/${n} ${dir} "${headers}" "${c_headers}" sources)
    endforeach()
    if(sources)
      add_library(${check} OBJECT ${sources})
      target_compile_options(${check} PRIVATE ${VS_WARNINGS} -O0)
      target_include_directories(${check} PRIVATE ${shown})
      target_link_libraries(${check} PRIVATE ${t})
      foreach(dir IN LISTS shown)
        _vs_folder_requirements(${check} ${dir} "${libraries}")
      endforeach()
    endif()
  endforeach()
endfunction()

# ---- tests ----------------------------------------------------------------

# Tests other than the media ones run under nice (vs_test).
find_program(VS_NICE nice)

# Registers the cases of test program <name> with CTest, each test with
# properties <props>. They are listed when CTest reads the build and the
# list is older than the program; the short cases of the suites named in
# scripts/ctest/grouped.txt run in one process (scripts/ctest/discover.cmake).
function(_vs_register_cases name props)
  set(alone ${CMAKE_SOURCE_DIR}/scripts/ctest/asan-alone.txt)
  if(VS_TSAN)
    set(alone ${CMAKE_SOURCE_DIR}/scripts/ctest/tsan-alone.txt)
  endif()
  get_target_property(launcher ${name} CROSSCOMPILING_EMULATOR)
  if(NOT launcher)
    set(launcher "")
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "\
if(NOT EXISTS [==[$<TARGET_FILE:${name}>]==])
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
  return()
endif()
set(tests [==[${base}_tests.cmake]==])
if(NOT EXISTS \${tests} OR NOT \${tests} IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==]
   OR NOT \${tests} IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE}
   OR NOT \${tests} IS_NEWER_THAN [==[${alone}]==]
   OR NOT \${tests} IS_NEWER_THAN [==[${CMAKE_SOURCE_DIR}/scripts/ctest/grouped.txt]==]
   OR NOT \${tests} IS_NEWER_THAN [==[${CMAKE_SOURCE_DIR}/scripts/ctest/discover.cmake]==])
  include([==[${CMAKE_SOURCE_DIR}/scripts/ctest/discover.cmake]==])
  vs_discover_tests(PROGRAM [==[$<TARGET_FILE:${name}>]==] LAUNCHER [==[${launcher}]==]
                    WORKING_DIR [==[${VS_OUT}]==] ALONE [==[${alone}]==] OUT \${tests}
                    GROUPED [==[${CMAKE_SOURCE_DIR}/scripts/ctest/grouped.txt]==]
                    PROPERTIES [==[${props}]==])
endif()
include(\${tests})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# vs_test(<target> SOURCES ... [LINKS ...] [LABELS label] [ENVIRONMENT ...] [TSAN] [SERIAL])
# A GoogleTest program registered with CTest; it runs in the output
# directory so it finds the modules and helper programs beside it. Its
# label is its folder's name unless given; TSAN adds it to the
# ThreadSanitizer run (target vs_tsan_tests); SERIAL marks a real-time media
# path that a loaded machine starves: its tests run one at a time, ahead of
# the others on the processors (every other test runs under nice).
function(vs_test name)
  cmake_parse_arguments(A "TSAN;SERIAL" "LABELS" "SOURCES;LINKS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vs_sanitizer_pages(${name})
  # Test programs are compiled without optimisation: they are mostly
  # GoogleTest templates, and -O0 compiles them in half the time.
  target_compile_options(${name} PRIVATE ${VS_WARNINGS} -O0 ${VS_TEST_FLAGS})
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS} vs_testmain GTest::gtest GTest::gmock
                                        Threads::Threads)
  _vs_register_layered(${name} TEST)
  set_target_properties(${name} PROPERTIES VS_UNITY_TARGET ON)
  if(TARGET vs_test_pch)
    _vs_use_pch(${name} vs_test_pch)
  endif()
  # One label per test (a list would not survive discovery): its own, or
  # its folder's name; a ThreadSanitizer test adds "_tsan", so both
  # "ctest -L <folder>" and "ctest -L tsan" select it.
  set(label ${A_LABELS})
  if(NOT label)
    get_filename_component(label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  if(A_TSAN)
    string(APPEND label _tsan)
    if(NOT TARGET vs_tsan_tests)
      add_custom_target(vs_tsan_tests)
    endif()
    add_dependencies(vs_tsan_tests ${name})
  endif()
  set(props LABELS ${label} TIMEOUT 300)
  if(A_SERIAL)
    list(APPEND props RESOURCE_LOCK vs_media)
  elseif(VS_NICE)
    # Steps back behind the media tests, with everything it starts, so that
    # it can run beside them without starving their audio path.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${VS_NICE};-n;10")
  endif()
  if(A_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  _vs_register_cases(${name} "${props}")
endfunction()

# vs_bench(<target> SOURCES ... [LINKS ...] [DEPENDS ...]) — built, never run
# by CTest; DEPENDS names what it starts or loads by name.
# bench/support (the ratio recorder "recorder.h") is on its include path.
function(vs_bench name)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vs_register_layered(${name} TEST)
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  target_compile_options(${name} PRIVATE ${VS_WARNINGS})
  if(VS_SANITIZE OR VS_TSAN)
    # Compiled to be checked, never run (VS_BENCH_CHECK): as a test program.
    target_compile_options(${name} PRIVATE -O0 ${VS_TEST_FLAGS})
  endif()
  set_target_properties(${name} PROPERTIES VS_STD_PCH ON)
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
  if(NOT TARGET vs_bench_targets)
    add_custom_target(vs_bench_targets)
  endif()
  add_dependencies(vs_bench_targets ${name})
endfunction()

# vs_fuzz(<target> SOURCES ... [LINKS ...]) — a libFuzzer harness, built
# only with VS_FUZZ (target vs_fuzz_targets, run by scripts/fuzz.sh), by
# default with everything else.
function(vs_fuzz name)
  if(NOT VS_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vs_register_layered(${name} TEST)
  target_compile_options(${name} PRIVATE ${VS_WARNINGS} ${VS_COVERAGE_FLAGS})
  # GSLIB's test seam (gsseam.h): a harness may put stand-ins in its place.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
                                              ${CMAKE_SOURCE_DIR}/platform/client/gslib)
  target_link_libraries(${name} PRIVATE vs_headers ${A_LINKS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES VS_STD_PCH ON VS_UNITY_TARGET ON)
  if(NOT TARGET vs_fuzz_targets)
    add_custom_target(vs_fuzz_targets)
  endif()
  add_dependencies(vs_fuzz_targets ${name})
endfunction()

# Target vs_test_build: the default build but what no test runs or loads
# (the header checks, the link check of every library, the benchmarks and
# the fuzz harnesses), so that the tests can start while the rest is built
# beside them (scripts/test.sh). Of the targets vs_check_layers saw: those
# made after it are checks or what other targets depend on.
function(vs_test_build_target)
  set(aside "")
  foreach(aggregate vs_bench_targets vs_fuzz_targets)
    if(TARGET ${aggregate})
      get_target_property(deps ${aggregate} MANUALLY_ADDED_DEPENDENCIES)
      list(APPEND aside ${deps})
    endif()
  endforeach()
  get_property(targets GLOBAL PROPERTY VS_TARGETS)
  add_custom_target(vs_test_build)
  foreach(t IN LISTS targets)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    if(excluded OR t IN_LIST aside OR t MATCHES "^vs_header_check" OR t STREQUAL "vs_check_undefined")
      continue()
    endif()
    add_dependencies(vs_test_build ${t})
  endforeach()
endfunction()
