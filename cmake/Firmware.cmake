# Build rules shared by the firmware code: the flags every firmware object gets, the
# per-driver copies of the support library, and the two ways a driver is linked (a PE32+
# .efi image, or a host module the simulator loads).

set(FW_FIRMWARE_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)
set(FW_FIRMWARE_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

if(FW_TARGET STREQUAL "efi")
  # Freestanding PE32+ objects: no red zone (interrupts share the stack), no stack probes
  # (nothing provides __chkstk), no stack protector runtime.
  # -nostdlibinc: only the compiler's own freestanding headers (stddef.h, stdint.h, stdarg.h);
  # no host C library header can slip in. Function and data sections let /opt:ref drop what no
  # entry point reaches.
  list(APPEND FW_FIRMWARE_FLAGS -ffreestanding -nostdlibinc -fno-asynchronous-unwind-tables -fno-unwind-tables
       -mno-red-zone -mno-stack-arg-probe -fno-stack-protector -ffunction-sections -fdata-sections
       -fno-builtin-printf -fms-extensions -Wno-microsoft-anon-tag)
endif()

# Applies the firmware compile rules to a target. Its own sources see FW_FIRMWARE_OBJECT,
# which poisons the standard library namespace.
function(fw_firmware_target target)
  target_compile_options(${target} PRIVATE ${FW_FIRMWARE_FLAGS} ${FW_FIRMWARE_WARNINGS})
  target_compile_definitions(${target} PRIVATE FW_FIRMWARE_OBJECT)
  if(FW_TARGET STREQUAL "efi")
    target_compile_definitions(${target} PUBLIC FW_EFI_BUILD)
  else()
    # Hidden by default: a driver module exports its entry point and nothing of its own
    # copy of the support library.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                          VISIBILITY_INLINES_HIDDEN ON)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A firmware static library (firmware sources linked into one driver).
function(fw_firmware_library name)
  add_library(${name} STATIC ${ARGN})
  fw_firmware_target(${name})
endfunction()

# A driver image. In the EFI build: NAME.efi in FW_OUT_DIR, linked by lld-link alone (no
# default libraries, so an undefined symbol fails the link) and checked by check_efi_image.py
# after linking; a refused image is removed and fails the build. Every image also gets the
# relocation anchor (firmware_support/runtime/relocation_anchor.cpp). In host builds: a module
# NAME.so that exports only ENTRY, loaded by the simulator.
#   fw_driver(NAME ENTRY symbol [SUBSYSTEM efi_boot_service_driver|efi_runtime_driver|efi_application]
#             SOURCES ... LIBS ...)
function(fw_driver name)
  cmake_parse_arguments(D "" "ENTRY;SUBSYSTEM" "SOURCES;LIBS" ${ARGN})
  if(NOT D_SUBSYSTEM)
    set(D_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(FW_TARGET STREQUAL "efi")
    add_executable(${name} ${D_SOURCES} ${PROJECT_SOURCE_DIR}/firmware_support/runtime/relocation_anchor.cpp)
    fw_firmware_target(${name})
    target_link_libraries(${name} PRIVATE ${D_LIBS})
    # /Brepro: the header time stamp is a hash of the contents, so a rebuild is byte-identical.
    # The linker map lets the post-link check see every input section that went in.
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    target_link_options(${name} PRIVATE /machine:x64 /subsystem:${D_SUBSYSTEM} /entry:${D_ENTRY}
                        /nodefaultlib /dynamicbase /filealign:512 /debug:none
                        /opt:ref,noicf /Brepro /wx /include:FwRelocationAnchor /lldmap:${map})
    # A changed check relinks, so that it runs again on every image.
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${FW_OUT_DIR}
                          LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/check_efi_image.py)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${FW_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_efi_image.py --subsystem ${D_SUBSYSTEM}
              --entry ${D_ENTRY} --map ${map} --delete-refused
              $<TARGET_FILE:${name}>
      VERBATIM)
  else()
    add_library(${name} MODULE ${D_SOURCES})
    fw_firmware_target(${name})
    target_link_libraries(${name} PRIVATE ${D_LIBS})
    set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                          VISIBILITY_INLINES_HIDDEN ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/drivers)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
    if(NOT FW_SANITIZE)
      # Sanitizer runtimes are resolved from the host executable, so only plain builds can
      # insist that a module is self-contained.
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()
