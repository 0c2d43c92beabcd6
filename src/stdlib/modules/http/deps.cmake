# The http module: libcurl for the client, Boost.Beast over Asio for the server (headers only,
# used by listener.cc alone) and OpenSSL for TLS.
# libcurl is opened with dlopen on the first client request (curl_library.cc), and libssl and
# libcrypto on their first call (src/stdlib/openssl_library.cc); only their headers are used at
# build time.
pkg_check_modules(LIBCURL REQUIRED libcurl)
include_directories(${LIBCURL_INCLUDE_DIRS})
find_package(OpenSSL REQUIRED)
include_directories(${OPENSSL_INCLUDE_DIR})
find_package(Boost REQUIRED)
list(APPEND MORVITH_STDLIB_DEPS ${CMAKE_DL_LIBS} Boost::headers Threads::Threads)
