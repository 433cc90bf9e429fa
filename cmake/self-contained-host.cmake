# Launcher images built for the host need nothing but the C library and its loader: libzstd and
# zlib are linked from their static archives (cmake/zstd-host.cmake, cmake/zlib.cmake pick them for
# a target with LAUNCHER_SELF_CONTAINED set), libstdc++ and libgcc statically too. With
# LAUNCHER_STATIC_IMAGE (the default) the C library is linked in as well and the image needs no
# loader: a start then maps one file and resolves nothing, which on a virtual machine is about a
# quarter of what a launcher adds to the start of a small program. The launcher asks nothing of the
# C library that would load a module at run time (no user or host lookups, no character set
# conversion).
#
# A sanitizer build keeps the C++ runtime and libgcc shared: its sanitizer runtimes are shared
# objects anyway and replace the allocation functions, which a second, static copy of the C++
# runtime inside the image would defeat. Such images are for testing only; the libraries of the
# application (libzstd, zlib) are static there as well, the C library stays shared (the sanitizer
# runtimes need the loader).
option(LAUNCHER_STATIC_IMAGE
  "Link the C library into Linux launcher images too, so they need no shared library and no loader (OFF: the C library and its loader stay shared)"
  ON)

# Makes the launcher image target name self-contained (host builds only).
function(launcher_make_self_contained name)
  if(WIN32)
    return()
  endif()
  set_target_properties(${name} PROPERTIES LAUNCHER_SELF_CONTAINED ON)
  if(LAUNCHER_ANY_SANITIZER)
    # The sanitizer runtimes bring their own shared libraries (see above).
  elseif(LAUNCHER_STUB_LIBC STREQUAL "musl")
    # Linked by the C driver with musl's settings (cmake/launcher-image-core.cmake): a static image
    # at a fixed address, which the kernel maps and starts without a relocation.
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C)
  elseif(LAUNCHER_STATIC_IMAGE)
    # Position independent, so the image still lands at a random address; this links every runtime
    # statically (the -static-lib* options would bring the shared C library back here).
    target_link_options(${name} PRIVATE -static-pie)
  else()
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # The C++ driver adds libm to every link; it stays out of the image unless something uses it.
  target_link_options(${name} PRIVATE LINKER:--as-needed)
endfunction()
