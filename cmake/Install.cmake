# What `cmake --install` puts where, and the package config that lets a host
# write find_package(ztCoreCtrl) and a plug-in author link the boundary headers.
# Included at the end of the top-level CMakeLists.txt, once every target exists.
# Each file belongs to a component, one Debian package each (cmake/Package.cmake):
# runtime (the library and its plug-ins; the default of an install() without
# COMPONENT), hosts (the programs, their documents and examples) and dev (the
# headers, the CMake package, the link of the bare library name).
include(CMakePackageConfigHelpers)

set(ZT_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ztCoreCtrl)

install(TARGETS ztCoreCtrl ztCoreCtrl_plugin_headers
    EXPORT ztCoreCtrlTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
# The boundary headers, in a folder of their own so that their short names do
# not land in the system's include folder; the imported targets point into it.
install(FILES
    include/ICoreCtrl.h
    include/ICameraPlugin.h
    include/IAlgorithmPlugin.h
    DESTINATION ${ZT_HEADER_DIR} COMPONENT dev)

# The shipped plug-ins, into their folder. They are not for linking: no
# export. A plug-in of its own folder under plugins/ installs itself there
# the same way.
foreach(plugin IN ITEMS vxCam_100 vxCam_120 vxCam_130 vxAlgorithm vxAlgorithm_python vxAlgorithm_onnx)
    if(TARGET ${plugin})
        install(TARGETS ${plugin} LIBRARY DESTINATION ${ZT_PLUGIN_DIR} COMPONENT runtime)
    endif()
endforeach()
foreach(host IN ITEMS zthost ztviewer ztline)
    if(TARGET ${host})
        install(TARGETS ${host} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT hosts)
    endif()
endforeach()
# The documents, and the examples they refer to: the demo working directories,
# the line's two stations and the smallest host and camera plug-in, built
# against the installed tree.
install(FILES docs/plugins.md docs/hosts.md docs/virtual-camera.md docs/cameras.md docs/install.md docs/plc.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT hosts)
# The station records' JSON Schemas, which hosts.md explains.
install(DIRECTORY docs/schema DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT hosts)
install(DIRECTORY examples/demo examples/gige examples/line examples/parts DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
    COMPONENT hosts)
install(DIRECTORY examples/minimal DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)
# The optional algorithm plug-ins' guides, and the Python one's example
if(ZT_WITH_PYTHON)
    install(FILES docs/python.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT hosts)
    install(FILES examples/python/defects.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/python COMPONENT hosts)
endif()
if(ZT_WITH_ONNX)
    install(FILES docs/onnx.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT hosts)
endif()

install(EXPORT ztCoreCtrlTargets
    NAMESPACE ztCoreCtrl::
    FILE ztCoreCtrlTargets.cmake
    DESTINATION ${ZT_PACKAGE_DIR}
    COMPONENT dev)
configure_package_config_file(cmake/ztCoreCtrlConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/ztCoreCtrlConfig.cmake
    INSTALL_DESTINATION ${ZT_PACKAGE_DIR}
    PATH_VARS ZT_PLUGIN_DIR)
# The interfaces' slot order is fixed, so any release of one major version
# serves a host or plug-in built against another of the same.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ztCoreCtrlConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/ztCoreCtrlConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/ztCoreCtrlConfigVersion.cmake
    DESTINATION ${ZT_PACKAGE_DIR}
    COMPONENT dev)
