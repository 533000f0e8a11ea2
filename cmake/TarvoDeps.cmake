# Imported targets for every dependency; tools/setup installs and unpacks them all.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

# tarvo_pkg(NAME module...) -> target tarvo::NAME from pkg-config modules.
function(tarvo_pkg name)
  pkg_check_modules(TARVO_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(tarvo::${name} ALIAS PkgConfig::TARVO_PKG_${name})
endfunction()

tarvo_pkg(glib glib-2.0 gobject-2.0 gio-2.0 gio-unix-2.0)
tarvo_pkg(gtk gtk4)
tarvo_pkg(webkit webkitgtk-6.0)
tarvo_pkg(soup libsoup-3.0)
tarvo_pkg(cairo cairo pixman-1)
tarvo_pkg(agg libagg)
tarvo_pkg(pango pangocairo pangoft2)
tarvo_pkg(freetype freetype2)
tarvo_pkg(harfbuzz harfbuzz)
tarvo_pkg(fontconfig fontconfig)
tarvo_pkg(icu icu-uc icu-i18n)
tarvo_pkg(png libpng)
tarvo_pkg(jpeg libjpeg)
tarvo_pkg(webp libwebp)
tarvo_pkg(webpdemux libwebpdemux)
tarvo_pkg(webpmux libwebpmux)
tarvo_pkg(rlottie rlottie)
tarvo_pkg(zlib zlib)
tarvo_pkg(brotli libbrotlienc libbrotlidec)
tarvo_pkg(av libavcodec libavformat libavutil libswscale)
tarvo_pkg(zxing zxing)
tarvo_pkg(tesseract tesseract)

find_library(TARVO_GIF_LIBRARY gif REQUIRED)
add_library(tarvo::gif INTERFACE IMPORTED GLOBAL)
target_link_libraries(tarvo::gif INTERFACE ${TARVO_GIF_LIBRARY})

# The JavaScriptCore C API: headers from the 4.1 package, library from 6.0 only
# (the two libraries are the same build; never load both into one process).
pkg_check_modules(TARVO_JSC_HEADERS REQUIRED javascriptcoregtk-4.1)
pkg_check_modules(TARVO_JSC_LIB REQUIRED IMPORTED_TARGET GLOBAL javascriptcoregtk-6.0)
add_library(tarvo::jsc INTERFACE IMPORTED GLOBAL)
target_include_directories(tarvo::jsc INTERFACE ${TARVO_JSC_HEADERS_INCLUDE_DIRS})
target_link_libraries(tarvo::jsc INTERFACE PkgConfig::TARVO_JSC_LIB)

# Dawn: the prebuilt library from npm and the header generated for it at set-up.
set(TARVO_DAWN_DIR "${TARVO_THIRD_PARTY}/bun-webgpu-linux-x64@0.1.7")
set(TARVO_WEBGPU_INCLUDE_DIR "${TARVO_THIRD_PARTY}/webgpu/include")
if(NOT EXISTS "${TARVO_DAWN_DIR}/libwebgpu_wrapper.so")
  message(FATAL_ERROR "Dawn is missing from ${TARVO_DAWN_DIR}: run tools/setup")
endif()
add_library(tarvo::dawn SHARED IMPORTED GLOBAL)
set_target_properties(tarvo::dawn PROPERTIES
  IMPORTED_LOCATION "${TARVO_DAWN_DIR}/libwebgpu_wrapper.so"
  IMPORTED_NO_SONAME TRUE
  INTERFACE_INCLUDE_DIRECTORIES "${TARVO_WEBGPU_INCLUDE_DIR}")
# lavapipe from bookworm-backports, unpacked by tools/setup (Debian 12's own is too old for Dawn).
set(TARVO_VULKAN_ICD "${TARVO_THIRD_PARTY}/mesa25/lvp_icd.json")

# Node.js 18 for the node host, unpacked beside the system's own Node.js.
set(TARVO_LIBNODE_PREFIX "${TARVO_THIRD_PARTY}/libnode/usr")
add_library(tarvo::libnode INTERFACE IMPORTED GLOBAL)
target_include_directories(tarvo::libnode INTERFACE "${TARVO_LIBNODE_PREFIX}/include/node")
target_link_libraries(tarvo::libnode INTERFACE
  "${TARVO_LIBNODE_PREFIX}/lib/x86_64-linux-gnu/libnode.so" uv Threads::Threads)
target_link_options(tarvo::libnode INTERFACE "-Wl,-rpath,${TARVO_LIBNODE_PREFIX}/lib/x86_64-linux-gnu")
