# The http module: libcurl for the client, Boost.Beast over Asio for the server (headers only,
# used by listener.cc alone) and OpenSSL for TLS.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL REQUIRED)
find_package(Boost REQUIRED)
list(APPEND MORVITH_STDLIB_DEPS PkgConfig::LIBCURL OpenSSL::SSL OpenSSL::Crypto Boost::headers Threads::Threads)
