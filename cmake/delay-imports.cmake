# Delay-loaded imports for a program that starts often and briefly.
#
# kelvane_delay_imports(TARGET dll...) links TARGET against import libraries
# of its own for the named system libraries, made at configure time from the
# toolchain's: each function of them is bound on its first call, so a run
# that calls none of them does not load the library (nor what it loads in
# turn). The libraries are put first on the target's library path under the
# toolchain's names, so the whole link, shared code included, takes them.
#
# dlltool makes the library; its tables then move from the .idata$ sections
# into .data$ sections of their own. The 32-bit GNU linker (2.40, measured)
# treats every .idata$5 slot as a slot of the ordinary import table and
# leaves it empty, so that the first call jumped to address 0. Under .data$
# names the linker sorts the sections by name only: the names keep each
# table's start (a), entries (b) and end (c) in order, and a library's
# entries come from the same objects in the same order in both its tables.
find_program(KELVANE_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool
             i686-w64-mingw32-dlltool x86_64-w64-mingw32-dlltool dlltool REQUIRED)
find_program(KELVANE_NM NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-nm
             i686-w64-mingw32-nm x86_64-w64-mingw32-nm nm REQUIRED)
find_program(KELVANE_OBJCOPY NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objcopy
             i686-w64-mingw32-objcopy x86_64-w64-mingw32-objcopy objcopy REQUIRED)

function(kelvane_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_QUIET)
    if(failed)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "delay imports: failed: ${command}")
    endif()
endfunction()

function(kelvane_delay_imports target)
    set(directory ${CMAKE_BINARY_DIR}/delayed/${target})
    file(REMOVE_RECURSE ${directory})
    file(MAKE_DIRECTORY ${directory})
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # 32-bit symbols start with _ and stdcall ones end with @bytes; the
        # name looked up in the library has neither (-k).
        set(machine -m i386 -k)
        set(prefix "_")
    else()
        set(machine -m i386:x86-64)
        set(prefix "")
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
        # The functions are the names of the import slots, __imp_ and the
        # symbol.
        string(REGEX MATCHALL "I __imp_${prefix}[A-Za-z0-9_@]+" slots "${symbols}")
        list(REMOVE_DUPLICATES slots)
        set(definition "LIBRARY ${dll}.dll\nEXPORTS\n")
        foreach(slot IN LISTS slots)
            string(REGEX REPLACE "^I __imp_${prefix}" "" name "${slot}")
            string(APPEND definition "    ${name}\n")
        endforeach()
        file(WRITE ${directory}/${dll}.def "${definition}")
        set(made ${directory}/made-${dll}.a)
        kelvane_run(${KELVANE_DLLTOOL} ${machine} -d ${directory}/${dll}.def -D ${dll}.dll
                    -y ${made})

        set(section .data$kelvane_delay_${dll})
        kelvane_run(${KELVANE_OBJCOPY}
                    --rename-section .idata$4=${section}_4b
                    --rename-section .idata$5=${section}_5b
                    --rename-section .idata$6=${section}_6
                    --rename-section .idata$7=${section}_7
                    ${made} ${directory}/lib${dll}.a)
        # The head object starts both tables, the tail object ends them.
        set(members ${directory}/members-${dll})
        file(MAKE_DIRECTORY ${members})
        kelvane_run(${CMAKE_COMMAND} -E chdir ${members} ${CMAKE_AR} x ${directory}/lib${dll}.a)
        file(GLOB heads ${members}/*_h.o)
        file(GLOB tails ${members}/*_t.o)
        list(LENGTH heads headCount)
        list(LENGTH tails tailCount)
        if(NOT headCount EQUAL 1 OR NOT tailCount EQUAL 1)
            message(FATAL_ERROR "delay imports: no single head and tail in lib${dll}.a")
        endif()
        kelvane_run(${KELVANE_OBJCOPY} --rename-section ${section}_4b=${section}_4a
                    --rename-section ${section}_5b=${section}_5a ${heads})
        kelvane_run(${KELVANE_OBJCOPY} --rename-section ${section}_4b=${section}_4c
                    --rename-section ${section}_5b=${section}_5c ${tails})
        kelvane_run(${CMAKE_AR} r ${directory}/lib${dll}.a ${heads} ${tails})
        file(REMOVE_RECURSE ${members} ${made})
    endforeach()
    target_link_directories(${target} BEFORE PRIVATE ${directory})
endfunction()
