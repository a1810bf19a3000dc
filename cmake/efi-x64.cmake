# UEFI x64 drivers: clang emits COFF objects for the Microsoft x64 ABI, llvm-ar archives them,
# lld-link makes PE32+ images. The system is "Generic" so that CMake adds no Windows libraries,
# import libraries or console/GUI subsystem flags; the rules it needs instead are spelled out
# in efi-x64-rules.cmake.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FW_EFI_TRIPLE x86_64-unknown-windows-msvc)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
# Used by CMake's compiler identification; the compile rules pass the triple themselves.
set(CMAKE_C_COMPILER_TARGET ${FW_EFI_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${FW_EFI_TRIPLE})

find_program(FW_EFI_LINKER NAMES lld-link lld-link-14 REQUIRED)
find_program(FW_EFI_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(FW_EFI_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
set(CMAKE_LINKER ${FW_EFI_LINKER} CACHE FILEPATH "" FORCE)
set(CMAKE_AR ${FW_EFI_AR} CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${FW_EFI_RANLIB} CACHE FILEPATH "" FORCE)

# Compiler checks cannot link a test program without an entry point: archive instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/efi-x64-rules.cmake)
