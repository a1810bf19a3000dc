# The records and the boot of the variable fuzzer (os_variable_records.h, os_variable_boot.h),
# without the boot manager: the fuzz target links its instrumented build, the benchmark the plain
# one. Included by both; the first defines the library.
if(NOT TARGET os_variable_boot)
  set(osv_dir ${PROJECT_SOURCE_DIR}/fuzz/boot_manager)
  set(osv_tests ${PROJECT_SOURCE_DIR}/tests/boot_manager)
  add_library(os_variable_boot STATIC ${osv_dir}/os_variable_records.cpp ${osv_dir}/os_variable_boot.cpp
              ${osv_tests}/kept_pool_blocks.cpp)
  target_include_directories(os_variable_boot PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(os_variable_boot PUBLIC platform_machine ${CMAKE_DL_LIBS})
  target_compile_options(os_variable_boot PRIVATE -Wall -Wextra -Werror)
  target_compile_definitions(os_variable_boot PUBLIC
    OSV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OSV_DRIVER_DIR="${CMAKE_BINARY_DIR}/drivers" OSV_OUT_DIR="${FW_OUT_DIR}"
    OSV_STRING_PACKAGE_LIST="${BM_STRING_PACKAGE_LIST}")
  add_dependencies(os_variable_boot ImageSecurityDxe bm_string_package)
endif()
