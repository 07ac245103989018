# Cross builds with zig's clang and its bundled C libraries and libc++:
#
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/zig-toolchain.cmake \
#         -DKESTRA_ZIG_TARGET=aarch64-linux-gnu [-DKESTRA_ZIG=/path/to/zig]
#
# KESTRA_ZIG_TARGET is a zig target triple: x86_64-linux-musl,
# aarch64-linux-gnu, x86_64-linux-gnu.2.17 (an old glibc), x86_64-windows-gnu,
# aarch64-macos, x86_64-macos. KESTRA_ZIG defaults to the zig of the ziglang
# package of the first python3 on PATH.
#
# A glibc target of this machine's own processor is a native build with
# another compiler: its programs run here, the configure checks that run
# programs run, and this machine's CPython is found. Every other target is a
# cross build, whose programs run through CMAKE_CROSSCOMPILING_EMULATOR if it
# is set.
set(KESTRA_ZIG_TARGET "" CACHE STRING "zig target triple")
set(KESTRA_ZIG "" CACHE FILEPATH "zig executable")
# The checks that CMake compiles in scratch projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRA_ZIG_TARGET KESTRA_ZIG)
if(NOT KESTRA_ZIG_TARGET)
  message(FATAL_ERROR "zig-toolchain.cmake: set KESTRA_ZIG_TARGET, for example to aarch64-linux-gnu")
endif()
if(NOT KESTRA_ZIG)
  find_program(kestra_python3 python3 REQUIRED)
  execute_process(COMMAND ${kestra_python3} -c "import ziglang, os; print(os.path.join(os.path.dirname(ziglang.__file__), 'zig'))"
                  OUTPUT_VARIABLE kestra_zig OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kestra_zig_status)
  if(NOT kestra_zig_status EQUAL 0)
    message(FATAL_ERROR "zig-toolchain.cmake: no ziglang package; pip install ziglang or set KESTRA_ZIG")
  endif()
  set(KESTRA_ZIG ${kestra_zig} CACHE FILEPATH "zig executable" FORCE)
endif()

string(REGEX MATCH "^[^-]+" kestra_zig_arch "${KESTRA_ZIG_TARGET}")
set(kestra_zig_native OFF)
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux" AND KESTRA_ZIG_TARGET MATCHES "^${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu")
  set(kestra_zig_native ON)
elseif(KESTRA_ZIG_TARGET MATCHES "-linux")
  set(CMAKE_SYSTEM_NAME Linux)
elseif(KESTRA_ZIG_TARGET MATCHES "-windows")
  set(CMAKE_SYSTEM_NAME Windows)
elseif(KESTRA_ZIG_TARGET MATCHES "-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
else()
  message(FATAL_ERROR "zig-toolchain.cmake: no system known for ${KESTRA_ZIG_TARGET}")
endif()
if(NOT kestra_zig_native)
  set(CMAKE_SYSTEM_PROCESSOR ${kestra_zig_arch})
endif()

# CMake runs one program per tool, so each zig subcommand gets a small
# wrapper, written beside the build.
set(kestra_zig_tools ${CMAKE_BINARY_DIR}/zig-tools)
foreach(tool cc c++ ar ranlib)
  set(wrapper ${kestra_zig_tools}/zig-${tool})
  if(tool MATCHES "^c")
    set(arguments "${tool} -target ${KESTRA_ZIG_TARGET}")
  else()
    set(arguments "${tool}")
  endif()
  file(WRITE ${wrapper} "#!/bin/sh\nexec \"${KESTRA_ZIG}\" ${arguments} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_C_COMPILER ${kestra_zig_tools}/zig-cc)
set(CMAKE_CXX_COMPILER ${kestra_zig_tools}/zig-c++)
set(CMAKE_AR ${kestra_zig_tools}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${kestra_zig_tools}/zig-ranlib CACHE FILEPATH "" FORCE)

# A cross build takes libraries and packages only from CMAKE_FIND_ROOT_PATH
# and from packages named outright (GTest_DIR), never from this machine's own
# system directories.
if(NOT kestra_zig_native)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
