# Provides the imported target OnnxRuntime::onnxruntime, and for the rest of the
# build ONNXRUNTIME_INCLUDE_DIR (the runtime's headers), ONNXRUNTIME_LIBRARY (what
# is linked: the shared library, or the import library on Windows),
# ONNXRUNTIME_LOCATION (the shared library the build links and the tests read) and
# ONNXRUNTIME_RUNTIME_FILES (the runtime files beside the project's binaries).
#
# A project that includes this one and defines OnnxRuntime::onnxruntime first
# keeps its own target; the variables are then derived from its properties.
# Otherwise ONNXRUNTIME_ROOT (cache or environment) names an existing install
# with the include/ + lib/ layout of the runtime's release archives and wins
# when set, else the runtime's NuGet package is restored with the dotnet CLI
# into the build tree.

set(ONNXRUNTIME_VERSION "1.31.1" CACHE STRING "ONNX Runtime NuGet package version to restore")
set(ONNXRUNTIME_ROOT "$ENV{ONNXRUNTIME_ROOT}" CACHE PATH "Existing ONNX Runtime install (include/ and lib/)")

set(_ort_from_parent OFF)
if(TARGET OnnxRuntime::onnxruntime)
  set(_ort_from_parent ON)
  set(_ort_target OnnxRuntime::onnxruntime)
  get_target_property(_ort_aliased ${_ort_target} ALIASED_TARGET)
  if(_ort_aliased)
    set(_ort_target ${_ort_aliased})
  endif()
  # The first include directory that holds the C++ header; generator
  # expressions cannot be evaluated here and are passed over.
  get_target_property(_ort_includes ${_ort_target} INTERFACE_INCLUDE_DIRECTORIES)
  set(ONNXRUNTIME_INCLUDE_DIR "")
  foreach(_dir IN LISTS _ort_includes)
    if(NOT _dir MATCHES "\\$<" AND EXISTS "${_dir}/onnxruntime_cxx_api.h")
      set(ONNXRUNTIME_INCLUDE_DIR "${_dir}")
      break()
    endif()
  endforeach()
  # An imported target names its file, possibly only per configuration.
  set(ONNXRUNTIME_LOCATION "")
  set(ONNXRUNTIME_LIBRARY "")
  get_target_property(_ort_imported ${_ort_target} IMPORTED)
  if(_ort_imported)
    get_target_property(_ort_configs ${_ort_target} IMPORTED_CONFIGURATIONS)
    set(_ort_properties "")
    if(CMAKE_BUILD_TYPE)
      string(TOUPPER "IMPORTED_LOCATION_${CMAKE_BUILD_TYPE}" _ort_property)
      list(APPEND _ort_properties ${_ort_property})
    endif()
    list(APPEND _ort_properties IMPORTED_LOCATION)
    if(_ort_configs)
      foreach(_config IN LISTS _ort_configs)
        string(TOUPPER "IMPORTED_LOCATION_${_config}" _ort_property)
        list(APPEND _ort_properties ${_ort_property})
      endforeach()
    endif()
    foreach(_ort_property IN LISTS _ort_properties)
      get_target_property(_ort_file ${_ort_target} ${_ort_property})
      if(_ort_file)
        set(ONNXRUNTIME_LOCATION "${_ort_file}")
        string(REPLACE IMPORTED_LOCATION IMPORTED_IMPLIB _ort_property ${_ort_property})
        get_target_property(_ort_implib ${_ort_target} ${_ort_property})
        if(WIN32 AND _ort_implib)
          set(ONNXRUNTIME_LIBRARY "${_ort_implib}")
        else()
          set(ONNXRUNTIME_LIBRARY "${_ort_file}")
        endif()
        break()
      endif()
    endforeach()
  endif()
  if(ONNXRUNTIME_LOCATION)
    get_filename_component(_ort_native_dir "${ONNXRUNTIME_LOCATION}" DIRECTORY)
  else()
    message(STATUS "ONNX Runtime: OnnxRuntime::onnxruntime names no library file; "
                   "the runtime is not copied beside the binaries nor installed")
  endif()
elseif(ONNXRUNTIME_ROOT)
  # Another root, another search: the cached results of the last one would win.
  if(DEFINED _ONNXRUNTIME_ROOT_SEARCHED AND NOT ONNXRUNTIME_ROOT STREQUAL _ONNXRUNTIME_ROOT_SEARCHED)
    unset(ONNXRUNTIME_INCLUDE_DIR CACHE)
    unset(ONNXRUNTIME_LIBRARY CACHE)
  endif()
  set(_ONNXRUNTIME_ROOT_SEARCHED "${ONNXRUNTIME_ROOT}" CACHE INTERNAL "")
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

  set(_ort_restore_dir ${PROJECT_BINARY_DIR}/_deps/onnxruntime-restore)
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
# so that tests, the plugin and host programs run without LD_LIBRARY_PATH, and
# keep running when the runtime's own folder moves.
set(ONNXRUNTIME_RUNTIME_FILES "")
set(_ort_bin ${PROJECT_BINARY_DIR}/bin)
if(NOT _ort_native_dir)
  # A parent's target without a file: nothing to copy.
elseif(WIN32)
  file(GLOB ONNXRUNTIME_RUNTIME_FILES ${_ort_native_dir}/*.dll)
  if(NOT _ort_from_parent)
    set(ONNXRUNTIME_LOCATION ${_ort_native_dir}/onnxruntime.dll)
  endif()
else()
  file(MAKE_DIRECTORY ${_ort_bin})
  file(GLOB _ort_candidates ${_ort_native_dir}/libonnxruntime*.so* ${_ort_native_dir}/libonnxruntime*.dylib)
  # Every real file the candidates resolve to is copied once, under its own
  # name; the links (.so -> .so.1 -> .so.1.x.y) are made again beside it,
  # relative, under the names of the source folder, whether they were absolute
  # or led into another folder.
  set(_ort_names "")
  set(_ort_real_names "")
  foreach(_f IN LISTS _ort_candidates)
    get_filename_component(_name "${_f}" NAME)
    get_filename_component(_real "${_f}" REALPATH)
    get_filename_component(_real_name "${_real}" NAME)
    if(NOT EXISTS "${_real}")
      message(FATAL_ERROR "ONNX Runtime: ${_f} is a link to nothing")
    endif()
    list(APPEND _ort_names ${_name})
    set(_ort_real_of_${_name} "${_real}")
    if(DEFINED _ort_file_${_real_name} AND NOT _ort_file_${_real_name} STREQUAL _real)
      message(FATAL_ERROR "ONNX Runtime: two different files are named ${_real_name}: "
                          "${_ort_file_${_real_name}} and ${_real}")
    endif()
    set(_ort_file_${_real_name} "${_real}")
    list(APPEND _ort_real_names ${_real_name})
  endforeach()
  list(REMOVE_DUPLICATES _ort_real_names)

  if(_ort_from_parent)
    get_filename_component(_ort_main "${ONNXRUNTIME_LOCATION}" NAME)
  else()
    get_filename_component(_ort_main "${ONNXRUNTIME_LIBRARY}" NAME)
    set(ONNXRUNTIME_LOCATION ${_ort_bin}/${_ort_main})
  endif()

  # The package ships the library under its link name only; the loader asks for the SONAME.
  set(_ort_soname "")
  if(NOT APPLE AND NOT "libonnxruntime.so.1" IN_LIST _ort_names AND NOT "libonnxruntime.so.1" IN_LIST _ort_real_names)
    set(_ort_soname libonnxruntime.so.1)
  endif()

  # What an earlier configure left may be a link where a file belongs, or the
  # reverse, or a name this runtime no longer has.
  file(GLOB _ort_stale ${_ort_bin}/libonnxruntime*.so* ${_ort_bin}/libonnxruntime*.dylib)
  foreach(_f IN LISTS _ort_stale)
    get_filename_component(_name "${_f}" NAME)
    if(NOT _name IN_LIST _ort_names AND NOT _name IN_LIST _ort_real_names AND NOT _name STREQUAL _ort_soname)
      file(REMOVE "${_f}")
    endif()
  endforeach()

  foreach(_real_name IN LISTS _ort_real_names)
    set(_copy ${_ort_bin}/${_real_name})
    # Never copy through a link: it may lead into the runtime's own tree.
    if(IS_SYMLINK ${_copy})
      file(REMOVE ${_copy})
    endif()
    file(COPY_FILE "${_ort_file_${_real_name}}" ${_copy} ONLY_IF_DIFFERENT)
    list(APPEND ONNXRUNTIME_RUNTIME_FILES ${_copy})
  endforeach()

  foreach(_name IN LISTS _ort_names)
    if(_name IN_LIST _ort_real_names)
      if(NOT _ort_file_${_name} STREQUAL _ort_real_of_${_name})
        message(FATAL_ERROR "ONNX Runtime: ${_ort_native_dir}/${_name} leads to ${_ort_real_of_${_name}}, "
                            "but another file of that name is ${_ort_file_${_name}}")
      endif()
      continue()  # the copy takes the name
    endif()
    # Keep the chain: point at the name the link points at when that name is
    # made here for the same file, else at the copy itself.
    set(_real "${_ort_real_of_${_name}}")
    get_filename_component(_real_name "${_real}" NAME)
    file(READ_SYMLINK "${_ort_native_dir}/${_name}" _target)
    get_filename_component(_target_name "${_target}" NAME)
    set(_link_to ${_real_name})
    if(NOT _target_name STREQUAL _name AND _target_name IN_LIST _ort_names
       AND _ort_real_of_${_target_name} STREQUAL _real)
      set(_link_to ${_target_name})
    endif()
    set(_ort_link_${_name} ${_link_to})
  endforeach()
  if(_ort_soname)
    list(APPEND _ort_names ${_ort_soname})
    set(_ort_link_${_ort_soname} ${_ort_main})
  endif()

  foreach(_name IN LISTS _ort_names)
    if(NOT DEFINED _ort_link_${_name})
      continue()
    endif()
    set(_link ${_ort_bin}/${_name})
    set(_current "")
    if(IS_SYMLINK ${_link})
      file(READ_SYMLINK ${_link} _current)
    endif()
    if(NOT _current STREQUAL _ort_link_${_name})
      file(REMOVE ${_link})
      file(CREATE_LINK ${_ort_link_${_name}} ${_link} SYMBOLIC)
    endif()
    list(APPEND ONNXRUNTIME_RUNTIME_FILES ${_link})
  endforeach()
endif()

# What the build used, for the scripts that work on a configured build.
set(QUILLMERE_USED_ONNXRUNTIME_INCLUDE_DIR "${ONNXRUNTIME_INCLUDE_DIR}" CACHE INTERNAL "")
set(QUILLMERE_USED_ONNXRUNTIME_LOCATION "${ONNXRUNTIME_LOCATION}" CACHE INTERNAL "")

if(_ort_from_parent)
  message(STATUS "ONNX Runtime: the including project's OnnxRuntime::onnxruntime (${ONNXRUNTIME_LOCATION})")
  return()
endif()

add_library(OnnxRuntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(OnnxRuntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ONNXRUNTIME_LOCATION}"
  INTERFACE_INCLUDE_DIRECTORIES "${ONNXRUNTIME_INCLUDE_DIR}")
if(WIN32)
  set_target_properties(OnnxRuntime::onnxruntime PROPERTIES IMPORTED_IMPLIB "${ONNXRUNTIME_LIBRARY}")
endif()
message(STATUS "ONNX Runtime: ${ONNXRUNTIME_INCLUDE_DIR}; ${ONNXRUNTIME_LOCATION}")
