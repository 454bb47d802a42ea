# Installs the plugin with its public headers, the runtime library beside it, and
# a CMake package so a host project can find_package(Quillmere).
include(CMakePackageConfigHelpers)

install(TARGETS quillmere talvenor EXPORT QuillmereTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES conversion/OnnxUtils.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere/conversion)
install(FILES engine/OnnxEngine.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere/engine OPTIONAL)
install(FILES ${CMAKE_BINARY_DIR}/generated/quillmere/QuillmereExport.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere/quillmere)
install(DIRECTORY host/include/talvenor DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_BINARY_DIR}/generated/talvenor/TalvenorExport.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talvenor)
install(FILES ${ONNXRUNTIME_RUNTIME_FILES}
  DESTINATION $<IF:$<PLATFORM_ID:Windows>,${CMAKE_INSTALL_BINDIR},${CMAKE_INSTALL_LIBDIR}>)

install(EXPORT QuillmereTargets NAMESPACE Quillmere:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuillmereConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QuillmereConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuillmereConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuillmereConfig.cmake ${CMAKE_BINARY_DIR}/QuillmereConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere)
