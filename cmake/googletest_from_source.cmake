# GoogleTest built from this machine's sources (Debian's googletest package)
# for the target processor, for builds where no GoogleTest library of the
# target is at hand. find_package(GTest) in the tests then finds these targets.
include(FetchContent)
FetchContent_Declare(GTest
  SOURCE_DIR /usr/src/googletest
  OVERRIDE_FIND_PACKAGE)
set(BUILD_GMOCK OFF CACHE BOOL "GoogleTest only" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "Nothing of GoogleTest is installed" FORCE)
FetchContent_MakeAvailable(GTest)
