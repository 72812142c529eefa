# A room joins the build once it has a CMakeLists.txt, so rooms can grow
# independently without touching the top-level file.
macro(quillon_room dir)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endmacro()
