# vantrel_library(<name> <sources...>): the static library vantrel_<name> of src/<name>, with the
# project's warnings. Sources include each other as "<folder>/<file>.h" from src/; which folders a
# library may include is fixed by the order of the libraries (scripts/check-layers checks it).
function(vantrel_library name)
    add_library(vantrel_${name} STATIC ${ARGN})
    target_include_directories(vantrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(vantrel_${name} PRIVATE -Wall -Wextra)
endfunction()
