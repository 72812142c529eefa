# What `cmake --install` lays out besides the files each room installs itself:
# the studio's program, the helper programs it starts, the shared libraries they load.
# The helpers are the program's own, not the user's commands: they go to
# libexec/ZyOrvenna (Util::getHelperPath), off the PATH.
set(quillon_helpers Corvane crashpad_handler)
set(quillon_libraries OrvennaCore Ocellix Spectrel Fenestrel Pictora
    utility graphics sonarel effects ijkwin vellumor)
if(TARGET ZyOrvenna)
    install(TARGETS ZyOrvenna RUNTIME DESTINATION bin)
endif()
foreach(target ${quillon_helpers})
    if(TARGET ${target})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../../${QUILLON_INSTALL_LIBDIR}")
        install(TARGETS ${target} RUNTIME DESTINATION ${QUILLON_INSTALL_HELPERDIR})
        # Whoever builds the program (scripts/studio builds only it) can install it.
        if(TARGET ZyOrvenna)
            add_dependencies(ZyOrvenna ${target})
        endif()
    endif()
endforeach()
if(TARGET ZyOrvenna AND TARGET quillon_icons)
    add_dependencies(ZyOrvenna quillon_icons)
endif()
foreach(target ${quillon_libraries})
    if(TARGET ${target})
        install(TARGETS ${target} LIBRARY DESTINATION ${QUILLON_INSTALL_LIBDIR})
    endif()
endforeach()
