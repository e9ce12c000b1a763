# The libraries we build on. scripts/lib/packages.sh names their Debian packages.

find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS json log)
find_package(OpenSSL 3 REQUIRED)
find_package(Protobuf 3.21 REQUIRED)
find_package(TBB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(pugixml REQUIRED)

# Asio's non-template half is compiled once, in foundation/util/asio/library.cpp.
add_compile_definitions(BOOST_ALL_NO_LIB BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_SEPARATE_COMPILATION)
