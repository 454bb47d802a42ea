# Installs the plugin with its public headers, the runtime library and headers
# beside it, and a CMake package so a host project can find_package(Quillmere).
# Everything the package names lies below the install prefix, so the install
# works on its own and can be moved.
include(CMakePackageConfigHelpers)

# The install carries the runtime: its headers and library file must be known,
# also when an including project defined OnnxRuntime::onnxruntime.
if(NOT ONNXRUNTIME_INCLUDE_DIR OR NOT ONNXRUNTIME_LIBRARY)
  message(FATAL_ERROR "Installing needs the runtime's header folder and library file, and "
                      "OnnxRuntime::onnxruntime names no such (give it IMPORTED_LOCATION and "
                      "INTERFACE_INCLUDE_DIRECTORIES, or set QUILLMERE_INSTALL=OFF)")
endif()

install(TARGETS quillmere talvenor EXPORT QuillmereTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES conversion/OnnxUtils.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere/conversion)
install(FILES engine/OnnxEngine.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere/engine)
install(FILES ${PROJECT_BINARY_DIR}/generated/quillmere/QuillmereExport.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere/quillmere)
install(DIRECTORY host/include/talvenor DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/generated/talvenor/TalvenorExport.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talvenor)

# The runtime: the public headers include its C++ header.
set(QUILLMERE_ONNXRUNTIME_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/onnxruntime)
install(DIRECTORY ${ONNXRUNTIME_INCLUDE_DIR}/ DESTINATION ${QUILLMERE_ONNXRUNTIME_INCLUDEDIR})
if(WIN32)
  set(QUILLMERE_ONNXRUNTIME_LOCATION ${CMAKE_INSTALL_BINDIR}/onnxruntime.dll)
  set(QUILLMERE_ONNXRUNTIME_IMPLIB ${CMAKE_INSTALL_LIBDIR}/onnxruntime.lib)
  install(PROGRAMS ${ONNXRUNTIME_RUNTIME_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${ONNXRUNTIME_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  get_filename_component(_ort_name "${ONNXRUNTIME_LIBRARY}" NAME)
  set(QUILLMERE_ONNXRUNTIME_LOCATION ${CMAKE_INSTALL_LIBDIR}/${_ort_name})
  set(QUILLMERE_ONNXRUNTIME_IMPLIB "")
  # Links stay links (install copies them as such).
  install(PROGRAMS ${ONNXRUNTIME_RUNTIME_FILES} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT QuillmereTargets NAMESPACE Quillmere:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuillmereConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuillmereConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere
  PATH_VARS QUILLMERE_ONNXRUNTIME_INCLUDEDIR QUILLMERE_ONNXRUNTIME_LOCATION)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuillmereConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuillmereConfig.cmake ${PROJECT_BINARY_DIR}/QuillmereConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere)
