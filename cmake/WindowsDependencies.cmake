# The libraries of the Windows build, as the targets the Linux build gets from find_package:
# libcurl (Schannel), libwebp's decoder and SQLite, all static and built by scripts/build-windows.sh, the
# header-only Boost and nlohmann-json through a folder of symlinks to Debian's headers, and
# GoogleTest built from the sources Debian ships.
set(FENNEX_WINDOWS_CURL "" CACHE PATH "Prefix of the static libcurl built for Windows")
set(FENNEX_WINDOWS_WEBP "" CACHE PATH "Prefix of the static libwebp decoder built for Windows")
set(FENNEX_WINDOWS_SQLITE "" CACHE PATH "Prefix of the static SQLite built for Windows")
set(FENNEX_WINDOWS_HEADERS "" CACHE PATH "Folder holding only the boost and nlohmann header links")
set(FENNEX_WINDOWS_WEBVIEW2 "" CACHE PATH "build/native folder of the restored WebView2 SDK")
foreach(required FENNEX_WINDOWS_CURL FENNEX_WINDOWS_WEBP FENNEX_WINDOWS_SQLITE FENNEX_WINDOWS_HEADERS
                 FENNEX_WINDOWS_WEBVIEW2)
  if(NOT IS_DIRECTORY "${${required}}")
    message(FATAL_ERROR "${required} must name a folder (scripts/build-windows.sh sets it)")
  endif()
endforeach()

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${FENNEX_WINDOWS_CURL}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${FENNEX_WINDOWS_CURL}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "bcrypt;advapi32;crypt32;ws2_32")

# WebP pictures where the system's WIC has no WebP codec.
add_library(WebP::decoder STATIC IMPORTED)
set_target_properties(WebP::decoder PROPERTIES
  IMPORTED_LOCATION ${FENNEX_WINDOWS_WEBP}/lib/libwebpdecoder.a
  INTERFACE_INCLUDE_DIRECTORIES ${FENNEX_WINDOWS_WEBP}/include
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${FENNEX_WINDOWS_WEBP}/include)

# SQLite: the amalgamation of Debian's sqlite3 source, compiled into a static library.
add_library(SQLite::SQLite3 STATIC IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${FENNEX_WINDOWS_SQLITE}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${FENNEX_WINDOWS_SQLITE}/include
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${FENNEX_WINDOWS_SQLITE}/include)

# SYSTEM: their warnings are not ours to fix.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${FENNEX_WINDOWS_HEADERS}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${FENNEX_WINDOWS_HEADERS})
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${FENNEX_WINDOWS_HEADERS}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${FENNEX_WINDOWS_HEADERS}
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# The WebView2 SDK's header (WebView2EnvironmentOptions.h needs WRL's implements.h, which MinGW
# lacks, so only WebView2.h is used) and the loader library that ships beside fennex.exe.
add_library(WebView2::headers INTERFACE IMPORTED)
set_target_properties(WebView2::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${FENNEX_WINDOWS_WEBVIEW2}/include;${FENNEX_WINDOWS_HEADERS}/webview2"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${FENNEX_WINDOWS_WEBVIEW2}/include;${FENNEX_WINDOWS_HEADERS}/webview2")
set(FENNEX_WEBVIEW2_LOADER ${FENNEX_WINDOWS_WEBVIEW2}/x64/WebView2Loader.dll)

# Windows 10 interfaces, wide (W) calls, and no <windows.h> min/max macros in our code.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE
                        _UNICODE)

find_package(Threads REQUIRED)
