# What `cmake --install` lays out besides the files each room installs itself:
# the studio's programs and the shared libraries they load.
set(quillon_programs ZyOrvenna Corvane crashpad_handler)
set(quillon_libraries OrvennaCore Ocellix Spectrel Fenestrel Pictora
    utility graphics sonarel effects ijkwin vellumor)
foreach(target ${quillon_programs})
    if(TARGET ${target})
        install(TARGETS ${target} RUNTIME DESTINATION bin)
    endif()
endforeach()
foreach(target ${quillon_libraries})
    if(TARGET ${target})
        install(TARGETS ${target} LIBRARY DESTINATION ${QUILLON_INSTALL_LIBDIR})
    endif()
endforeach()
