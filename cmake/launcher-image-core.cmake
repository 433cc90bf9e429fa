# The launcher's code once more, built for the stubs alone (the tests link launcher_core): the
# target launcher_image_core with the libraries it needs. Every image users copy is finished from a
# stub, so what is left out here is left out of every launcher:
#   - no exception or type information and no unwind tables: the launcher throws nothing, and an
#     image without them keeps no C++ runtime support and loads fewer pages at start;
#   - each function (and, on Linux, each datum) in a section of its own, so the link keeps only
#     what the launcher calls;
#   - zstd built as the decoder alone (no compressor, no legacy formats, no error texts), and
#     libdeflate's CRC-32 alone.
# On Linux the stubs are static images of musl, the small C library Debian ships as musl-tools
# (LAUNCHER_STUB_LIBC): the image starts without relocating itself or setting up the larger C
# library's locale, loader and I/O state, and is a quarter of the size. A sanitizer build, or one
# without musl, builds its stubs from launcher_core as before.
#
# Sets LAUNCHER_IMAGE_CORE to the library a stub links.
include_guard(GLOBAL)

file(GLOB _launcherImageZstdSources
    "${LAUNCHER_ZSTD_SOURCE_DIR}/lib/common/*.c"
    "${LAUNCHER_ZSTD_SOURCE_DIR}/lib/decompress/*.c")

# The decoder's settings, the same on both systems: frames from our packer never use the legacy
# formats, and the launcher prints no zstd message.
set(_launcherImageZstdDefinitions ZSTD_LEGACY_SUPPORT=0 ZSTD_STRIP_ERROR_STRINGS ZSTD_TRACE=0)

# Compile options of the launcher's C++ in a stub.
set(_launcherImageCxxOptions -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -ffunction-sections)

if(WIN32)
  set(LAUNCHER_STUB_LIBC "msvcrt")
  include(${CMAKE_CURRENT_LIST_DIR}/zstd-source.cmake)
  add_library(launcher_image_zstd STATIC ${_launcherImageZstdSources})
  target_include_directories(launcher_image_zstd SYSTEM PUBLIC "${LAUNCHER_ZSTD_SOURCE_DIR}/lib")
  # The assembly decoder is written for the System V calling convention, not the Windows one; one
  # copy of each routine and one Huffman decoder keep the image small.
  target_compile_definitions(launcher_image_zstd PRIVATE ${_launcherImageZstdDefinitions}
      ZSTD_DISABLE_ASM=1 DYNAMIC_BMI2=0 HUF_FORCE_DECOMPRESS_X1)
  target_compile_options(launcher_image_zstd PRIVATE -O2 -w -ffunction-sections)
  set_target_properties(launcher_image_zstd PROPERTIES C_VISIBILITY_PRESET hidden)
  set(_launcherImageDeflate launcher_deflate)
  # Not -fdata-sections: with it, mingw places zero-initialised buffers in the image's data
  # instead of its bss. The launcher's own code is small for its size: its time goes into system
  # calls and the decoder, which keeps its own optimisation.
  list(APPEND _launcherImageCxxOptions -Os)
else()
  list(APPEND _launcherImageCxxOptions -fdata-sections)
  set(_musl "")
  find_file(LAUNCHER_MUSL_SPECS musl-gcc.specs
      PATHS /usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl /usr/lib/musl/lib /usr/local/musl/lib
      NO_DEFAULT_PATH DOC "musl-gcc.specs of musl-tools: the compiler settings for musl")
  find_path(LAUNCHER_MUSL_INCLUDE_DIR stdio.h
      PATHS /usr/include/${CMAKE_SYSTEM_PROCESSOR}-linux-musl /usr/lib/musl/include /usr/local/musl/include
      NO_DEFAULT_PATH DOC "musl's headers")
  if(LAUNCHER_MUSL_SPECS AND LAUNCHER_MUSL_INCLUDE_DIR)
    set(_muslDefault musl)
  else()
    set(_muslDefault glibc)
  endif()
  set(LAUNCHER_STUB_LIBC "${_muslDefault}" CACHE STRING
      "The C library of the Linux stubs: musl (small static images, needs musl-tools) or glibc")
  set_property(CACHE LAUNCHER_STUB_LIBC PROPERTY STRINGS musl glibc)
  if(LAUNCHER_ANY_SANITIZER OR NOT LAUNCHER_STATIC_IMAGE)
    # The sanitizer runtimes and a shared C library are glibc's.
    set(LAUNCHER_STUB_LIBC glibc)
  endif()
  if(LAUNCHER_STUB_LIBC STREQUAL "musl" AND NOT (LAUNCHER_MUSL_SPECS AND LAUNCHER_MUSL_INCLUDE_DIR))
    message(FATAL_ERROR "LAUNCHER_STUB_LIBC is musl, but musl-tools is not installed "
        "(scripts/setup.sh installs it), or set LAUNCHER_STUB_LIBC=glibc.")
  endif()
endif()

if(NOT WIN32 AND NOT LAUNCHER_STUB_LIBC STREQUAL "musl")
  set(LAUNCHER_IMAGE_CORE launcher_core)
  return()
endif()

if(NOT WIN32)
  # musl's headers stand in for glibc's; the kernel's own headers (linux/, asm/) are not among
  # them, so a folder beside them links to the system's.
  set(_kernelHeaders ${CMAKE_BINARY_DIR}/_deps/musl-kernel-headers)
  file(MAKE_DIRECTORY ${_kernelHeaders})
  foreach(_link "linux;/usr/include/linux" "asm-generic;/usr/include/asm-generic"
                "asm;/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/asm")
    list(GET _link 0 _name)
    list(GET _link 1 _target)
    if(NOT EXISTS ${_target})
      message(FATAL_ERROR "The kernel headers ${_target} are missing (linux-libc-dev)")
    endif()
    file(CREATE_LINK ${_target} ${_kernelHeaders}/${_name} SYMBOLIC)
  endforeach()
  # The C++ headers stay the compiler's (only templates and inline code of them are used), ahead
  # of musl's C headers, which they include in turn.
  set(_cxxHeaders)
  foreach(_dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(_dir MATCHES "c\\+\\+")
      list(APPEND _cxxHeaders -isystem${_dir})
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
      OUTPUT_VARIABLE _compilerHeaders OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_muslSpecs -specs=${LAUNCHER_MUSL_SPECS})
  # Each directory joined to its -isystem: CMake would merge repeated options.
  list(APPEND _launcherImageCxxOptions -nostdinc ${_cxxHeaders} -isystem${LAUNCHER_MUSL_INCLUDE_DIR}
      -isystem${_kernelHeaders} -isystem${_compilerHeaders}
      # The compiler's C++ headers were configured for glibc: they ask its version, which musl
      # does not claim, and name the locale type as glibc does.
      "-D__GLIBC_PREREQ(major,minor)=0" -D__locale_t=locale_t)

  include(${CMAKE_CURRENT_LIST_DIR}/zstd-source.cmake)
  enable_language(ASM)
  add_library(launcher_image_zstd STATIC ${_launcherImageZstdSources}
      "${LAUNCHER_ZSTD_SOURCE_DIR}/lib/decompress/huf_decompress_amd64.S")
  target_include_directories(launcher_image_zstd SYSTEM PUBLIC "${LAUNCHER_ZSTD_SOURCE_DIR}/lib")
  target_compile_definitions(launcher_image_zstd PRIVATE ${_launcherImageZstdDefinitions})
  # -O3, zstd's own choice for its library: both sets of routines (with and without BMI2) and both
  # Huffman decoders stay, so a first start decodes as fast as with the system's libzstd.
  target_compile_options(launcher_image_zstd PRIVATE ${_muslSpecs} -O3 -w -ffunction-sections -fdata-sections
      -fno-asynchronous-unwind-tables)
  set_target_properties(launcher_image_zstd PROPERTIES C_VISIBILITY_PRESET hidden)

  include(${CMAKE_CURRENT_LIST_DIR}/libdeflate-source.cmake)
  launcher_deflate_add_library(launcher_image_deflate)
  target_compile_options(launcher_image_deflate PRIVATE ${_muslSpecs} -fdata-sections -fno-asynchronous-unwind-tables)
  set(_launcherImageDeflate launcher_image_deflate)
endif()

add_library(launcher_image_core STATIC ${launcherModuleSources} ${platformSources})
target_include_directories(launcher_image_core PUBLIC src)
target_link_libraries(launcher_image_core PUBLIC launcher_image_zstd ${_launcherImageDeflate})
target_compile_options(launcher_image_core PRIVATE -Wall -Wextra)
# The stub's own sources (entry point, placeholder region, a test stub's hook) take these too.
target_compile_options(launcher_image_core PUBLIC "$<$<COMPILE_LANGUAGE:CXX>:${_launcherImageCxxOptions}>")
# What the C++ runtime would give the code that still needs it, without the runtime's exception
# support behind it.
target_sources(launcher_image_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/platform/lean_runtime.cpp)
if(WIN32)
  target_compile_definitions(launcher_image_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
  target_link_libraries(launcher_image_core PUBLIC ntdll)
  target_link_options(launcher_image_core INTERFACE LINKER:--gc-sections)
else()
  # Linked by the C compiler driver with musl's settings: static, musl's start files and library,
  # no C++ runtime. The data is sorted by alignment: the large buffers, each on pages of its own,
  # come first, and the small variables after them share a page or two (each page a start
  # touches costs a fault).
  target_link_options(launcher_image_core INTERFACE -static ${_muslSpecs} LINKER:--gc-sections LINKER:--sort-section=alignment)
endif()
set(LAUNCHER_IMAGE_CORE launcher_image_core)

unset(_launcherImageZstdSources)
unset(_launcherImageZstdDefinitions)
unset(_launcherImageCxxOptions)
unset(_launcherImageDeflate)
