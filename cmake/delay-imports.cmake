# Delay-loaded imports for a program that starts often and briefly.
#
# kelvane_delay_imports(TARGET dll...) links TARGET against import libraries
# of its own for the named system libraries, made at configure time from the
# toolchain's: each function of them is bound on its first call, so a run
# that calls none of them does not load the library (nor what it loads in
# turn). The libraries are put first on the target's library path under the
# toolchain's names, so the whole link, shared code included, takes them.
find_program(KELVANE_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool
             i686-w64-mingw32-dlltool x86_64-w64-mingw32-dlltool dlltool REQUIRED)
find_program(KELVANE_NM NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-nm
             i686-w64-mingw32-nm x86_64-w64-mingw32-nm nm REQUIRED)

function(kelvane_delay_imports target)
    set(directory ${CMAKE_BINARY_DIR}/delayed/${target})
    file(MAKE_DIRECTORY ${directory})
    if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
        message(FATAL_ERROR "delay imports: made for the 64-bit build only")
    endif()
    foreach(dll IN LISTS ARGN)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${dll}.a
                        OUTPUT_VARIABLE library OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT EXISTS "${library}")
            message(FATAL_ERROR "delay imports: no import library lib${dll}.a")
        endif()
        execute_process(COMMAND ${KELVANE_NM} ${library} OUTPUT_VARIABLE symbols
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "delay imports: ${KELVANE_NM} could not read ${library}")
        endif()
        # The functions are the import slots' names: __imp_ and the symbol.
        string(REGEX MATCHALL "I __imp_[A-Za-z0-9_]+" slots "${symbols}")
        list(REMOVE_DUPLICATES slots)
        set(definition "LIBRARY ${dll}.dll\nEXPORTS\n")
        foreach(slot IN LISTS slots)
            string(REGEX REPLACE "^I __imp_" "" name "${slot}")
            string(APPEND definition "    ${name}\n")
        endforeach()
        file(WRITE ${directory}/${dll}.def "${definition}")
        execute_process(COMMAND ${KELVANE_DLLTOOL} -m i386:x86-64 -d ${directory}/${dll}.def
                                -D ${dll}.dll -y ${directory}/lib${dll}.a
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "delay imports: ${KELVANE_DLLTOOL} failed for ${dll}")
        endif()
    endforeach()
    target_link_directories(${target} BEFORE PRIVATE ${directory})
endfunction()
