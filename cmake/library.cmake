# velko_library(<target> FOLDER <folder under src>
#               SOURCES <file>... [HEADERS <file>...] [PRIVATE_HEADERS <file>...]
#               [DEPENDS <target>...] [PRIVATE_DEPENDS <target>...])
#
# One static library per folder of src/, and the build graph is the layering:
# a header is reachable only from the targets that link its library.
#
# Headers are included as "<folder>/<file>.h". Each library gets an include
# root of its own under <build>/include/<target> holding links to the HEADERS
# it lists, and nothing else; that root is its only PUBLIC include directory,
# so a source sees the headers of its own library and of the libraries it links
# (DEPENDS are passed on to whoever links this one, for headers that include
# theirs; PRIVATE_DEPENDS reach only this library's sources). PRIVATE_HEADERS
# get a second root that only the library's own sources see. An include of a
# library that is not linked does not resolve and fails the build; a listed
# file that does not exist fails the configure step.
function(velko_library target)
  cmake_parse_arguments(L "" "FOLDER" "SOURCES;HEADERS;PRIVATE_HEADERS;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS OR NOT L_FOLDER OR NOT L_SOURCES)
    message(FATAL_ERROR "velko_library(${target}): needs FOLDER and SOURCES (unexpected: ${L_UNPARSED_ARGUMENTS})")
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/src/${L_FOLDER})
  set(sources)
  foreach(file ${L_SOURCES} ${L_HEADERS} ${L_PRIVATE_HEADERS})
    if(NOT EXISTS ${dir}/${file})
      message(FATAL_ERROR "velko_library(${target}): src/${L_FOLDER}/${file} does not exist")
    endif()
    list(APPEND sources ${dir}/${file})
  endforeach()
  velko_include_root(${target} ${L_FOLDER} public_root ${L_HEADERS})
  velko_include_root(${target}-private ${L_FOLDER} private_root ${L_PRIVATE_HEADERS})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${public_root} PRIVATE ${private_root})
  target_link_libraries(${target} PUBLIC ${L_DEPENDS} PRIVATE ${L_PRIVATE_DEPENDS})
endfunction()

# velko_include_root(<name> <folder> <out-var> <header>...)
# Makes <build>/include/<name>/<folder>/ hold links to exactly the headers
# given (stale links of an earlier configure removed) and returns the root.
function(velko_include_root name folder out_var)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${ARGN})
    get_filename_component(sub ${header} DIRECTORY)
    if(sub)
      file(MAKE_DIRECTORY ${root}/${folder}/${sub})
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()
