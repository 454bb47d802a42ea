# Provides the imported target OnnxRuntime::onnxruntime.
#
# ONNXRUNTIME_ROOT (cache or environment) names an existing install with the
# include/ + lib/ layout of the runtime's release archives and wins when set.
# Otherwise the runtime's NuGet package is restored with the dotnet CLI into
# the build tree.

set(ONNXRUNTIME_VERSION "1.31.1" CACHE STRING "ONNX Runtime NuGet package version to restore")
set(ONNXRUNTIME_ROOT "$ENV{ONNXRUNTIME_ROOT}" CACHE PATH "Existing ONNX Runtime install (include/ and lib/)")

if(ONNXRUNTIME_ROOT)
  find_path(ONNXRUNTIME_INCLUDE_DIR onnxruntime_cxx_api.h
    PATHS ${ONNXRUNTIME_ROOT}/include ${ONNXRUNTIME_ROOT}/include/onnxruntime
    NO_DEFAULT_PATH REQUIRED)
  find_library(ONNXRUNTIME_LIBRARY NAMES onnxruntime
    PATHS ${ONNXRUNTIME_ROOT}/lib ${ONNXRUNTIME_ROOT}/lib64
    NO_DEFAULT_PATH REQUIRED)
  get_filename_component(_ort_lib_dir "${ONNXRUNTIME_LIBRARY}" DIRECTORY)
  set(_ort_native_dir "${_ort_lib_dir}")
else()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(_ort_arch arm64)
  else()
    set(_ort_arch x64)
  endif()
  if(WIN32)
    set(_ort_rid win-${_ort_arch})
  elseif(APPLE)
    set(_ort_rid osx-${_ort_arch})
  else()
    set(_ort_rid linux-${_ort_arch})
  endif()

  set(_ort_restore_dir ${CMAKE_BINARY_DIR}/_deps/onnxruntime-restore)
  set(_ort_pkg_dir ${_ort_restore_dir}/packages/microsoft.ml.onnxruntime/${ONNXRUNTIME_VERSION})
  if(NOT EXISTS ${_ort_pkg_dir}/build/native/include/onnxruntime_cxx_api.h)
    find_program(DOTNET_EXECUTABLE dotnet REQUIRED)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/onnxruntime-restore.csproj.in
      ${_ort_restore_dir}/onnxruntime-restore.csproj @ONLY)
    message(STATUS "Restoring Microsoft.ML.OnnxRuntime ${ONNXRUNTIME_VERSION} with dotnet")
    execute_process(
      COMMAND ${DOTNET_EXECUTABLE} restore onnxruntime-restore.csproj --packages packages --nologo
      WORKING_DIRECTORY ${_ort_restore_dir}
      RESULT_VARIABLE _ort_rc
      OUTPUT_VARIABLE _ort_out
      ERROR_VARIABLE _ort_out)
    if(NOT _ort_rc EQUAL 0 OR NOT EXISTS ${_ort_pkg_dir}/build/native/include/onnxruntime_cxx_api.h)
      message(FATAL_ERROR "Restoring Microsoft.ML.OnnxRuntime ${ONNXRUNTIME_VERSION} failed:\n${_ort_out}")
    endif()
  endif()
  set(ONNXRUNTIME_INCLUDE_DIR ${_ort_pkg_dir}/build/native/include)
  set(_ort_native_dir ${_ort_pkg_dir}/runtimes/${_ort_rid}/native)
  if(WIN32)
    set(ONNXRUNTIME_LIBRARY ${_ort_native_dir}/onnxruntime.lib)
  elseif(APPLE)
    set(ONNXRUNTIME_LIBRARY ${_ort_native_dir}/libonnxruntime.dylib)
  else()
    set(ONNXRUNTIME_LIBRARY ${_ort_native_dir}/libonnxruntime.so)
  endif()
endif()

# The runtime libraries are copied beside the project's own binaries, under the
# names the loader asks for (the Linux library's SONAME is libonnxruntime.so.1),
# so that tests, the plugin and host programs run without LD_LIBRARY_PATH.
set(ONNXRUNTIME_RUNTIME_FILES "")
if(WIN32)
  file(GLOB ONNXRUNTIME_RUNTIME_FILES ${_ort_native_dir}/*.dll)
  set(_ort_import ${ONNXRUNTIME_LIBRARY})
  set(_ort_location ${_ort_native_dir}/onnxruntime.dll)
else()
  file(GLOB _ort_candidates ${_ort_native_dir}/libonnxruntime*.so* ${_ort_native_dir}/libonnxruntime*.dylib)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # A release's links (.so -> .so.1 -> .so.1.x.y) are made again beside the one
  # copy of the real file, not followed into copies of their own.
  foreach(_f IN LISTS _ort_candidates)
    get_filename_component(_name ${_f} NAME)
    set(_copy ${CMAKE_BINARY_DIR}/bin/${_name})
    # What an earlier configure left may be a link where a file belongs, or the reverse.
    if(IS_SYMLINK ${_f})
      file(READ_SYMLINK ${_f} _target)
      file(REMOVE ${_copy})
      file(CREATE_LINK ${_target} ${_copy} SYMBOLIC)
    else()
      if(IS_SYMLINK ${_copy})
        file(REMOVE ${_copy})
      endif()
      file(COPY_FILE ${_f} ${_copy} ONLY_IF_DIFFERENT)
    endif()
    list(APPEND ONNXRUNTIME_RUNTIME_FILES ${_copy})
  endforeach()
  get_filename_component(_ort_main "${ONNXRUNTIME_LIBRARY}" NAME)
  set(_ort_location ${CMAKE_BINARY_DIR}/bin/${_ort_main})
  # The package ships the library under its link name only; the loader asks for the SONAME.
  if(NOT APPLE AND NOT EXISTS ${_ort_native_dir}/libonnxruntime.so.1)
    if(NOT EXISTS ${CMAKE_BINARY_DIR}/bin/libonnxruntime.so.1)
      file(CREATE_LINK libonnxruntime.so ${CMAKE_BINARY_DIR}/bin/libonnxruntime.so.1 SYMBOLIC)
    endif()
    list(APPEND ONNXRUNTIME_RUNTIME_FILES ${CMAKE_BINARY_DIR}/bin/libonnxruntime.so.1)
  endif()
endif()

add_library(OnnxRuntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(OnnxRuntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${_ort_location}"
  INTERFACE_INCLUDE_DIRECTORIES "${ONNXRUNTIME_INCLUDE_DIR}")
if(WIN32)
  set_target_properties(OnnxRuntime::onnxruntime PROPERTIES IMPORTED_IMPLIB "${_ort_import}")
endif()
message(STATUS "ONNX Runtime: ${ONNXRUNTIME_INCLUDE_DIR}; ${_ort_location}")
