# Every dependency comes from Debian's packages (scripts/setup-deps installs them).
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network DBus Test Svg X11Extras)
find_package(Qt5 5.15 QUIET COMPONENTS WebEngineWidgets WebChannel)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)

# A module that is missing stops the configuration with the Debian package to install.
function(quillon_pkg prefix package)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${ARGN})
    if(NOT ${prefix}_FOUND)
        list(JOIN ARGN " " modules)
        message(FATAL_ERROR "${modules} not found: install the Debian package(s) ${package}"
                            " (scripts/setup-deps installs every one the build needs)")
    endif()
endfunction()

quillon_pkg(FFMPEG "libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev"
    libavcodec>=59 libavformat>=59 libavutil>=57 libswresample>=4 libswscale>=6)
quillon_pkg(LIBOBS libobs-dev libobs)
quillon_pkg(MINIZIP libminizip-dev minizip)
quillon_pkg(PULSE libpulse-dev libpulse)
quillon_pkg(WEBRTC_AP libwebrtc-audio-processing-dev webrtc-audio-processing)
quillon_pkg(XCB "libxcb1-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-xtest0-dev libxcb-image0-dev"
    xcb xcb-composite xcb-damage xcb-shm xcb-randr xcb-xfixes xcb-xtest xcb-image)
quillon_pkg(X11 "libx11-dev libx11-xcb-dev" x11 x11-xcb)
quillon_pkg(EGL libegl-dev egl)
quillon_pkg(GL libgl-dev gl)
quillon_pkg(GLES libgles-dev glesv2)
quillon_pkg(V4L2 libv4l-dev libv4l2)
quillon_pkg(PIPEWIRE libpipewire-0.3-dev libpipewire-0.3)

# libyuv ships no pkg-config file.
find_library(YUV_LIBRARY NAMES yuv)
find_path(YUV_INCLUDE_DIR NAMES libyuv.h)
if(NOT YUV_LIBRARY OR NOT YUV_INCLUDE_DIR)
    message(FATAL_ERROR "libyuv not found: install the Debian package libyuv-dev"
                        " (scripts/setup-deps installs every one the build needs)")
endif()
add_library(Yuv::Yuv INTERFACE IMPORTED GLOBAL)
target_link_libraries(Yuv::Yuv INTERFACE ${YUV_LIBRARY})
target_include_directories(Yuv::Yuv INTERFACE ${YUV_INCLUDE_DIR})

if(QUILLON_BUILD_TESTS)
    find_package(GTest REQUIRED)
    find_package(benchmark QUIET)
endif()
