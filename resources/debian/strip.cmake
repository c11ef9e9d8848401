# Run by CPack before it packs: strips every ELF file of the staged tree as Debian's own
# packages are stripped (the plug-in bundles are installed as folders, which CPack's own
# stripping does not reach).
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${file}"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot strip ${file}")
    endif()
endforeach()
