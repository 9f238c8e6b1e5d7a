# Debian packages from this build: `cpack -G DEB` in the build folder (or
# `cpack --config <build>/CPackConfig.cmake -G DEB -B <folder>`) gives one
# package a component of cmake/Install.cmake, installed under /usr:
#   libztcorectrl<major>  the library and its plug-ins (runtime)
#   ztcorectrl            zthost, ztviewer, ztline, their documents and
#                         examples, the zthost@.service unit and its user (hosts)
#   libztcorectrl-dev     the headers, the CMake package, the minimal example (dev)
# Dependencies on other packages are read from the binaries (dpkg-shlibdeps);
# only what no binary shows is written here: the hosts load the library at
# run time, and the headers need Qt's. docs/install.md tells the rest.
set(ZT_DEB_RUNTIME libztcorectrl${PROJECT_VERSION_MAJOR})
set(ZT_DEB_HOSTS ztcorectrl)
set(ZT_DEB_DEV libztcorectrl-dev)

# What only the packages install, never a plain `cmake --install`: each
# package's copyright and changelog, the manual pages, the service unit and
# its system user.
set(zt_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(zt_packaging_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${zt_packaging_out})
# Debian wants the changelog compressed, reproducibly (no name, no time).
execute_process(COMMAND gzip -9n -c ${zt_packaging}/changelog
    OUTPUT_FILE ${zt_packaging_out}/changelog.gz RESULT_VARIABLE zt_gzip)
if(NOT zt_gzip EQUAL 0)
    message(FATAL_ERROR "cannot compress packaging/changelog")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zt_packaging}/changelog)
# A manual page for each program built, compressed the same way.
foreach(host IN ITEMS zthost ztviewer ztline)
    if(TARGET ${host})
        execute_process(COMMAND gzip -9n -c ${zt_packaging}/man/${host}.1
            OUTPUT_FILE ${zt_packaging_out}/${host}.1.gz RESULT_VARIABLE zt_gzip)
        if(NOT zt_gzip EQUAL 0)
            message(FATAL_ERROR "cannot compress packaging/man/${host}.1")
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zt_packaging}/man/${host}.1)
        install(FILES ${zt_packaging_out}/${host}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT hosts EXCLUDE_FROM_ALL)
    endif()
endforeach()
foreach(component IN ITEMS runtime hosts dev)
    string(TOUPPER ${component} upper)
    set(doc share/doc/${ZT_DEB_${upper}})
    install(FILES ${zt_packaging}/copyright DESTINATION ${doc} COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(FILES ${zt_packaging_out}/changelog.gz DESTINATION ${doc} RENAME changelog.Debian.gz
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# The packages install under /usr.
set(ZT_PACKAGE_PREFIX /usr)
# The unit needs a zthost that tells systemd it is ready and alive.
if(TARGET zthost AND ZT_WITH_SYSTEMD)
    configure_file(${zt_packaging}/zthost@.service.in ${zt_packaging_out}/zthost@.service @ONLY)
    install(FILES ${zt_packaging_out}/zthost@.service DESTINATION lib/systemd/system
        COMPONENT hosts EXCLUDE_FROM_ALL)
    install(FILES ${zt_packaging}/ztcorectrl.sysusers DESTINATION lib/sysusers.d RENAME ztcorectrl.conf
        COMPONENT hosts EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME ztcorectrl)
set(CPACK_PACKAGE_VENDOR "ztCoreCtrl")
set(CPACK_PACKAGE_CONTACT "ztCoreCtrl maintainers <maintainers@ztcorectrl.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZT_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime hosts dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ztcorectrl.example/")
# Each package depends on the others it needs at exactly this version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZT_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file that a package built against the library reads, and the
# loader's cache rebuilt through dpkg's trigger (CPack's postinst and postrm
# call ldconfig as well, which lintian warns of: docs/install.md).
# (CPack asks this of every package; the plug-ins, without a soname, are
# left out of it with a warning.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${zt_packaging}/runtime/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "machine-vision core-control library and its plug-ins
ztCoreCtrl loads camera plug-ins, assembles their frames into images and runs
each through the algorithm plug-in on worker threads, delivering the results
to the host's thread. This package holds the library and the shipped
plug-ins: the virtual camera, GigE Vision and USB3 Vision cameras on Aravis
and the OpenCV sample algorithm, in a folder of their own below the library's.")

set(CPACK_DEBIAN_HOSTS_PACKAGE_NAME ${ZT_DEB_HOSTS})
set(CPACK_DEBIAN_HOSTS_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_HOSTS_DEPENDS runtime)
set(CPACK_COMPONENT_HOSTS_DESCRIPTION "machine-vision inspection station: zthost, ztviewer, ztline
zthost runs the cameras of a working directory through the ztCoreCtrl
library and reports every result; ztviewer shows them live; ztline shows the
stations of a line over MQTT. The zthost@.service unit runs one station per
working directory under /var/lib/ztcorectrl, supervised by systemd.")
set(CPACK_DEBIAN_HOSTS_PACKAGE_CONTROL_EXTRA
    ${zt_packaging}/hosts/postinst ${zt_packaging}/hosts/postrm)
set(CPACK_DEBIAN_HOSTS_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZT_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
# The headers include Qt's; no binary says so.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qtbase5-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "machine-vision core-control library: development files
The three boundary headers of ztCoreCtrl (hosts, camera plug-ins, algorithm
plug-ins), its CMake package (find_package(ztCoreCtrl)) and the smallest
host and camera plug-in as an example.")

include(CPack)
