# Debian's hardening flags (those of dpkg-buildflags with hardening=+all), so that any
# optimised build, not only the package, is built the way Debian builds its programs.
# Not with the sanitizers: their checks and glibc's checked functions get in each
# other's way, and those builds exist to find faults, not to ship.
option(QUORNDALE_HARDENING "Build with Debian's hardening flags (not with the sanitizers)" ON)

if(QUORNDALE_HARDENING AND NOT QUORNDALE_SANITIZE AND NOT QUORNDALE_FUZZ)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)

  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  # glibc's checked functions need optimisation (at -O0 the headers warn, and -Werror
  # fails). A level the builder chose in CXXFLAGS stays; a compiler default gives way.
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
    add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
  endif()

  add_compile_options(-fstack-protector-strong)
  # Both depend on the target: stack clash protection on most, control-flow
  # protection on x86 only.
  check_cxx_compiler_flag(-fstack-clash-protection QUORNDALE_HAVE_STACK_CLASH_PROTECTION)
  if(QUORNDALE_HAVE_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
  endif()
  check_cxx_compiler_flag(-fcf-protection QUORNDALE_HAVE_CF_PROTECTION)
  if(QUORNDALE_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()

  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
