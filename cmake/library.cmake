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
#
# The include roots cannot refuse a quoted include spelled relative to the
# including file's own folder ("../gtk/x.h"), so every library also depends
# on an include check (scripts/check_includes.py, set up by
# velko_include_checks() once all libraries exist) that refuses such
# spellings, folders the library does not link and other libraries' private
# headers, in every build.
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
  set(private)
  foreach(header ${L_PRIVATE_HEADERS})
    list(APPEND private ${L_FOLDER}/${header})
  endforeach()
  set_target_properties(${target} PROPERTIES VELKO_FOLDER ${L_FOLDER} VELKO_DEPENDS "${L_DEPENDS}"
                        VELKO_PRIVATE_DEPENDS "${L_PRIVATE_DEPENDS}" VELKO_CHECKED_FILES "${sources}")
  set_property(GLOBAL APPEND PROPERTY VELKO_LIBRARIES ${target})
  set_property(GLOBAL APPEND PROPERTY VELKO_KNOWN_FOLDERS ${L_FOLDER})
  set_property(GLOBAL APPEND PROPERTY VELKO_PRIVATE_HEADERS ${private})
endfunction()

# velko_reachable_folders(<out-var> <target>...)
# The folders whose headers the given libraries make reachable: each one's own
# and, through its DEPENDS, those it passes on. Targets that are not made by
# velko_library (GTK, ICU, ...) add none; folders a library reaches beyond its
# libraries (the web-process module's messages.h) are in its
# VELKO_EXTRA_INCLUDE_FOLDERS.
function(velko_reachable_folders out_var)
  set(folders)
  set(seen)
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue lib)
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(folder ${lib} VELKO_FOLDER)
    if(NOT folder)
      continue()
    endif()
    get_target_property(public ${lib} VELKO_DEPENDS)
    list(APPEND folders ${folder})
    if(public)
      list(APPEND queue ${public})
    endif()
  endwhile()
  set(${out_var} ${folders} PARENT_SCOPE)
endfunction()

# velko_include_check(<check-target> FOLDER <folder> NAME <name> FILES <file>... LIBS <target>...
#                     [ALLOW <folder>...])
# A target that runs the include check over FILES, taken as files of
# src/<folder> that link LIBS (and reach the ALLOW folders besides), and
# writes a stamp when they pass; it runs again only when one of the files or
# the script changes.
function(velko_include_check check_target)
  cmake_parse_arguments(C "" "FOLDER;NAME" "FILES;LIBS;ALLOW" ${ARGN})
  velko_reachable_folders(allowed ${C_LIBS})
  list(APPEND allowed ${C_ALLOW})
  get_property(known GLOBAL PROPERTY VELKO_KNOWN_FOLDERS)
  get_property(private GLOBAL PROPERTY VELKO_PRIVATE_HEADERS)
  set(script ${PROJECT_SOURCE_DIR}/scripts/check_includes.py)
  set(stamp ${PROJECT_BINARY_DIR}/include-checks/${check_target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${script} --library ${C_NAME} --folder ${C_FOLDER} --stamp ${stamp}
            --allow ${allowed} --known ${known} --private ${private} -- ${C_FILES}
    DEPENDS ${script} ${C_FILES}
    COMMENT "Checking the includes of ${C_NAME}"
    VERBATIM)
  add_custom_target(${check_target} DEPENDS ${stamp})
endfunction()

# velko_include_checks()
# Called once every library exists: one include check per library, which the
# library's own build waits for, so a refused include fails every build.
function(velko_include_checks)
  get_property(libraries GLOBAL PROPERTY VELKO_LIBRARIES)
  foreach(lib ${libraries})
    get_target_property(folder ${lib} VELKO_FOLDER)
    get_target_property(files ${lib} VELKO_CHECKED_FILES)
    get_target_property(private ${lib} VELKO_PRIVATE_DEPENDS)
    # Folders reached beyond the libraries linked (velko_gtk's web-process
    # messages.h), set by the library's own CMakeLists.txt.
    get_target_property(extra ${lib} VELKO_EXTRA_INCLUDE_FOLDERS)
    if(NOT extra)
      set(extra)
    endif()
    velko_include_check(${lib}_includes FOLDER ${folder} NAME ${lib} FILES ${files} LIBS ${lib} ${private}
                        ALLOW ${extra})
    add_dependencies(${lib} ${lib}_includes)
  endforeach()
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
