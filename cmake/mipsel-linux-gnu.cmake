# The controller: 32-bit little-endian MIPS Linux, built with Debian's cross
# compiler (g++-mipsel-linux-gnu). The target's own libraries (JsonCpp,
# libmodbus, libmosquitto and OpenSSL, libsystemd, libmicrohttpd and GnuTLS)
# come from a sysroot folder that scripts/mipsel-sysroot.sh fills;
# the C and C++ run-time libraries are the cross compiler's. Test programs run
# under qemu-mipsel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

# Where the cross compiler keeps the target's C library and dynamic loader.
set(MIRNAK_TARGET_RUNTIME /usr/mipsel-linux-gnu)
if(NOT MIRNAK_SYSROOT)
  set(MIRNAK_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
endif()
set(MIRNAK_SYSROOT ${MIRNAK_SYSROOT} CACHE PATH "The controller's libraries (scripts/mipsel-sysroot.sh)")
# Compiler checks run in their own build trees: hand them the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIRNAK_SYSROOT)
if(NOT CMAKE_IN_TRY_COMPILE AND NOT EXISTS ${MIRNAK_SYSROOT}/usr/include/jsoncpp/json/json.h)
  message(FATAL_ERROR "No mipsel libraries in ${MIRNAK_SYSROOT}: run scripts/mipsel-sysroot.sh ${MIRNAK_SYSROOT}")
endif()

# Headers and libraries only from the target's folders; programs (qemu, nm) from
# this machine.
set(CMAKE_FIND_ROOT_PATH ${MIRNAK_SYSROOT} ${MIRNAK_TARGET_RUNTIME})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files and prefixes their paths with the
# sysroot.
set(ENV{PKG_CONFIG_LIBDIR} ${MIRNAK_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${MIRNAK_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${MIRNAK_SYSROOT})
# The sysroot script links this machine's Boost headers into the sysroot.
set(Boost_INCLUDE_DIR ${MIRNAK_SYSROOT}/usr/include CACHE PATH "Boost headers")

# The linker follows the sysroot's libraries to the ones they need in turn
# (libmosquitto to OpenSSL's, libsystemd to libgcrypt's and on); some of
# those packages keep their libraries in lib/ rather than usr/lib/.
set(MIRNAK_SYSROOT_LIBS ${MIRNAK_SYSROOT}/usr/lib/mipsel-linux-gnu:${MIRNAK_SYSROOT}/lib/mipsel-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${MIRNAK_SYSROOT_LIBS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${MIRNAK_SYSROOT_LIBS}")

# Every test program runs under the user-mode emulator: the loader and C
# library from the cross compiler, the target's other libraries from the
# sysroot.
find_program(MIRNAK_QEMU_MIPSEL qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${MIRNAK_QEMU_MIPSEL} -L ${MIRNAK_TARGET_RUNTIME}
  -E LD_LIBRARY_PATH=${MIRNAK_SYSROOT_LIBS})

# 32-bit MIPS has no 64-bit atomic instructions: std::atomic of 64-bit values
# calls libatomic. Linked where something uses it, into every kind of binary
# (a plug-in that missed it would only fail when the host loads it).
set(CMAKE_C_STANDARD_LIBRARIES "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}")
