# Debian's hardening of every binary of the build: fortified libc calls, a strong stack protector,
# relocations made read-only and bound at start (relro, now) and position-independent executables.
# The flags are dpkg-buildflags' own, with every hardening feature on (bindnow is not on by
# default), where it is installed; elsewhere the same flags are named here. The optimisation and
# debug flags it proposes are left to the build type, and its file prefix maps too (debuggers find
# the sources by their path). _FORTIFY_SOURCE needs optimisation: a Debug build goes without it.

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "VANTREL_HARDENING: the linker makes no position-independent executable: ${pie_output}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(O|g|ffile-prefix-map=|fdebug-prefix-map=|fmacro-prefix-map=)")
        set(hardening_${kind} ${flags})
    endforeach()
else()
    set(hardening_CPPFLAGS -D_FORTIFY_SOURCE=2)
    set(hardening_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
    set(hardening_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()

set(hardening_compile)
foreach(flag IN LISTS hardening_CPPFLAGS hardening_CXXFLAGS)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
        list(APPEND hardening_compile "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    else()
        list(APPEND hardening_compile ${flag})
    endif()
endforeach()
add_compile_options(${hardening_compile})
add_link_options(${hardening_LDFLAGS})
string(JOIN " " shown ${hardening_CPPFLAGS} ${hardening_CXXFLAGS} ${hardening_LDFLAGS})
message(STATUS "Hardening: ${shown}, position-independent executables (no _FORTIFY_SOURCE in a Debug build)")
