# A room joins the build once it has a CMakeLists.txt, so rooms can grow
# independently without touching the top-level file.
# quillon_room(<dir> [<level>]): a room given a level is one of the layers; it may
# include rooms on its own level and below only (RoomLevelsTest holds it to that).
# A room inside another (core/updater) takes no level: it belongs to its parent.
macro(quillon_room dir)
    if(${ARGC} GREATER 1)
        set_property(GLOBAL APPEND PROPERTY QUILLON_ROOM_LEVELS "${dir}=${ARGV1}")
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
        add_subdirectory(${dir})
    endif()
endmacro()

# The levelled rooms as "<dir>=<level>|...", for cmake/CheckRoomLevels.cmake.
function(quillon_room_levels out)
    get_property(levels GLOBAL PROPERTY QUILLON_ROOM_LEVELS)
    list(JOIN levels "|" joined)
    set(${out} "${joined}" PARENT_SCOPE)
endfunction()
