# velko_embed(<out-var> INPUT <file> NAMESPACE <ns> SYMBOL <name> [BROTLI])
# Generates a source under build/generated that defines
#   extern const std::span<const std::uint8_t> <ns>::<name>;
# holding the file's bytes (Brotli-compressed with BROTLI), and appends its
# path to <out-var>. Regenerated whenever the input changes.
function(velko_embed out_var)
  cmake_parse_arguments(E "BROTLI" "INPUT;NAMESPACE;SYMBOL" "" ${ARGN})
  get_filename_component(stem ${E_INPUT} NAME)
  string(MAKE_C_IDENTIFIER ${stem} stem)
  set(out ${PROJECT_BINARY_DIR}/generated/embed_${E_SYMBOL}_${stem}.cc)
  set(flags)
  set(deps ${E_INPUT} ${PROJECT_SOURCE_DIR}/scripts/embed.py)
  if(E_BROTLI)
    find_program(VELKO_BROTLI_TOOL brotli REQUIRED)
    set(flags --brotli ${VELKO_BROTLI_TOOL})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/embed.py ${E_INPUT} ${out} ${E_NAMESPACE} ${E_SYMBOL} ${flags}
    DEPENDS ${deps}
    COMMENT "Embedding ${stem}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${out} PARENT_SCOPE)
endfunction()
