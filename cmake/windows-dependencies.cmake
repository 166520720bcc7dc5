# The dependencies of the Windows build, cross-built by scripts/build-windows.sh
# from Debian's source packages, under the names the Linux build finds them
# by, so that src/ links the same targets on both.
#
# MORVANE_WINDOWS_DEPS lists the install folders of curl, pcre2, icu,
# sqlite3, cpp-httplib and nlohmann-json.
set(MORVANE_WINDOWS_DEPS "" CACHE STRING "Install folders of the cross-built dependencies")

function(morvane_dependency_folder name out)
  foreach(folder ${MORVANE_WINDOWS_DEPS})
    get_filename_component(base ${folder} NAME)
    if(base MATCHES "^${name}-")
      set(${out} ${folder} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "MORVANE_WINDOWS_DEPS names no ${name} folder (run scripts/build-windows.sh)")
endfunction()

morvane_dependency_folder(curl curl_dir)
morvane_dependency_folder(pcre2 pcre2_dir)
morvane_dependency_folder(icu icu_dir)
morvane_dependency_folder(cpp-httplib httplib_dir)
morvane_dependency_folder(nlohmann-json json_dir)
morvane_dependency_folder(sqlite3 sqlite_dir)

# zlib as a static library: the program carries no zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# libcurl with Schannel; its static library needs the definition and the
# system libraries its pkg-config file leaves out.
# Imported as static libraries, so that what each needs is linked after it.
add_library(PkgConfig::CURL STATIC IMPORTED)
set_target_properties(PkgConfig::CURL PROPERTIES IMPORTED_LOCATION ${curl_dir}/lib/libcurl.a)
target_include_directories(PkgConfig::CURL SYSTEM INTERFACE ${curl_dir}/include)
target_compile_definitions(PkgConfig::CURL INTERFACE CURL_STATICLIB)
target_link_libraries(PkgConfig::CURL INTERFACE ZLIB::ZLIB
  ws2_32 crypt32 secur32 bcrypt advapi32 normaliz wldap32 iphlpapi)

add_library(PkgConfig::PCRE2 STATIC IMPORTED)
set_target_properties(PkgConfig::PCRE2 PROPERTIES IMPORTED_LOCATION ${pcre2_dir}/lib/libpcre2-8.a)
target_include_directories(PkgConfig::PCRE2 SYSTEM INTERFACE ${pcre2_dir}/include)
target_compile_definitions(PkgConfig::PCRE2 INTERFACE PCRE2_STATIC)

# ICU's converters with the trimmed data; i18n is not used by the core.
add_library(ICU::data STATIC IMPORTED)
set_target_properties(ICU::data PROPERTIES IMPORTED_LOCATION ${icu_dir}/lib/libmorvane_icudata.a)
add_library(ICU::uc STATIC IMPORTED)
set_target_properties(ICU::uc PROPERTIES IMPORTED_LOCATION ${icu_dir}/lib/libsicuuc.a)
target_include_directories(ICU::uc SYSTEM INTERFACE ${icu_dir}/include)
target_compile_definitions(ICU::uc INTERFACE U_STATIC_IMPLEMENTATION)
target_link_libraries(ICU::uc INTERFACE ICU::data advapi32)
add_library(ICU::i18n INTERFACE IMPORTED)

add_library(SQLite::SQLite3 STATIC IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION ${sqlite_dir}/lib/libsqlite3.a)
target_include_directories(SQLite::SQLite3 SYSTEM INTERFACE ${sqlite_dir}/include)

# cpp-httplib whole, header-only; the link service serves plain HTTP on
# loopback, so no OpenSSL.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${httplib_dir}/include)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32 crypt32)

# nlohmann/json is header-only: a copy of Debian's own header serves (not
# /usr/include itself, whose Linux headers must stay out of sight).
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${json_dir}/include)

# A static program needs no runtime DLL beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

# GCC 12 reports std::string copies it inlined as overlapping memcpy calls
# (-Wrestrict) only when it targets Windows; they are not.
add_compile_options(-Wno-restrict)
