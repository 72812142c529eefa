# Every dependency comes from Debian's packages (scripts/setup-deps installs them).
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network DBus Test Svg X11Extras)
find_package(Qt5 5.15 QUIET COMPONENTS WebEngineWidgets WebChannel)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
    libavcodec>=59 libavformat>=59 libavutil>=57 libswresample>=4 libswscale>=6)
pkg_check_modules(LIBOBS REQUIRED IMPORTED_TARGET libobs)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(WEBRTC_AP IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
    xcb xcb-composite xcb-damage xcb-shm xcb-randr xcb-xfixes xcb-xtest xcb-image)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 x11-xcb)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(GL REQUIRED IMPORTED_TARGET gl)
pkg_check_modules(V4L2 IMPORTED_TARGET libv4l2)
pkg_check_modules(YUV IMPORTED_TARGET libyuv)
pkg_check_modules(TURBOJPEG IMPORTED_TARGET libturbojpeg)
find_package(benchmark QUIET)
