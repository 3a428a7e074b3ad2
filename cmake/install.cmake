# cmake --install: the public header and the shared library, and for the
# native build a CMake package (imported target hemiview::hemiview) and a
# pkg-config module (hemiview).
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/include/hemiview.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/hemiview_c.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/include/hemiview_camera.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

if(WIN32)
  # hemiview.dll exports the classes under their Microsoft names and the flat
  # functions under their __stdcall decorated (32-bit) or plain (64-bit)
  # names; hosts link it through an import library made from its .def file
  # (or resolve the flat names at run time), so the def file ships beside the
  # DLL instead of a CMake package. The two DLLs have the same file names and
  # go to folders of their own, as in the Windows SDKs: bin/x86 and lib/x86,
  # bin/x64 and lib/x64.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(arch x64)
  else()
    set(arch x86)
  endif()
  install(TARGETS hemiview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/${arch})
  install(FILES ${HEMIVIEW_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/${arch} RENAME hemiview.def)
  # The camera layer's C interface (hemiview_c.h): its own DLL and def file.
  if(TARGET hemiview_camera)
    install(TARGETS hemiview_camera RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/${arch})
    install(FILES ${HEMIVIEW_CAMERA_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/${arch})
  endif()
  return()
endif()

include(CMakePackageConfigHelpers)
set(HEMIVIEW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hemiview)

install(TARGETS hemiview EXPORT hemiviewTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT hemiviewTargets NAMESPACE hemiview:: DESTINATION ${HEMIVIEW_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/hemiviewConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hemiviewConfig.cmake
  INSTALL_DESTINATION ${HEMIVIEW_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hemiviewConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hemiviewConfig.cmake ${PROJECT_BINARY_DIR}/hemiviewConfigVersion.cmake
  DESTINATION ${HEMIVIEW_CMAKE_DIR})

# The .pc file finds its prefix from its own place, so the package can be
# installed under any prefix (cmake --install --prefix) and moved.
file(RELATIVE_PATH HEMIVIEW_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/hemiview.pc.in ${PROJECT_BINARY_DIR}/hemiview.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hemiview.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
