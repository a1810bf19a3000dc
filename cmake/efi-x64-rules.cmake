# Build rules of the EFI toolchain (loaded through CMAKE_USER_MAKE_RULES_OVERRIDE, after
# CMake's platform and compiler files). With a Microsoft-compatible target and the Generic
# system, CMake sets no rules of its own for clang, so every rule is given here.

set(CMAKE_EXECUTABLE_SUFFIX .efi)
set(CMAKE_STATIC_LIBRARY_PREFIX "")
set(CMAKE_STATIC_LIBRARY_SUFFIX .lib)
set(CMAKE_LINK_LIBRARY_SUFFIX .lib)
set(CMAKE_LINK_LIBRARY_FLAG "")
set(CMAKE_LIBRARY_PATH_FLAG "/libpath:")

foreach(lang C CXX)
  set(CMAKE_${lang}_OUTPUT_EXTENSION .obj)
  set(CMAKE_${lang}_COMPILE_OBJECT
      "<CMAKE_${lang}_COMPILER> --target=${FW_EFI_TRIPLE} <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> -c <SOURCE>")
  # Header dependencies for Ninja.
  set(CMAKE_DEPFILE_FLAGS_${lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  set(CMAKE_${lang}_DEPFILE_FORMAT gcc)
  set(CMAKE_${lang}_DEPENDS_USE_COMPILER TRUE)
  set(CMAKE_INCLUDE_SYSTEM_FLAG_${lang} "-isystem ")

  # The archive is made anew each time: `ar rcs` on an existing archive keeps the objects of
  # sources that were removed, and a stale definition can then clash at link time.
  set(CMAKE_${lang}_CREATE_STATIC_LIBRARY "<CMAKE_COMMAND> -E rm -f <TARGET>" "<CMAKE_AR> rcs <TARGET> <OBJECTS>")
  # Images: lld-link alone. Nothing of the compiler driver's defaults (libraries, start files)
  # may reach the link; fw_driver adds the subsystem, entry and layout options.
  set(CMAKE_${lang}_LINK_EXECUTABLE
      "<CMAKE_LINKER> /nologo <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
  set(CMAKE_${lang}_STANDARD_LIBRARIES "")

  set(CMAKE_${lang}_FLAGS_DEBUG_INIT "-O1 -g0")
  set(CMAKE_${lang}_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
  set(CMAKE_${lang}_FLAGS_MINSIZEREL_INIT "-Os -DNDEBUG")
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO_INIT "-O2 -DNDEBUG")
endforeach()
