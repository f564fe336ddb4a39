# The product: all layers in one shared library, with its headers and package files.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

add_library(qmt SHARED)
add_library(qmt::qmt ALIAS qmt)

get_property(layers GLOBAL PROPERTY QMT_LAYERS)
foreach(layer IN LISTS layers)
  target_sources(qmt PRIVATE $<TARGET_OBJECTS:${layer}>)
  get_target_property(folder ${layer} SOURCE_DIR)
  if(IS_DIRECTORY ${folder}/include)
    target_include_directories(qmt INTERFACE $<BUILD_INTERFACE:${folder}/include>)
    install(DIRECTORY ${folder}/include/ TYPE INCLUDE)
  endif()
endforeach()

# The layers are linked for the libraries that they need; their code is in already.
target_link_libraries(qmt PRIVATE ${layers} INTERFACE nlohmann_json::nlohmann_json)
target_link_options(qmt PRIVATE LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map)
if(NOT QMT_SANITIZE)
  target_link_options(qmt PRIVATE LINKER:--no-undefined)
endif()
# Its threads and exit handlers outlive a dlclose.
target_link_options(qmt PRIVATE LINKER:-z,nodelete)
set_target_properties(qmt PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                     LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map)

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/qmt)
install(TARGETS qmt EXPORT qmtTargets INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT qmtTargets NAMESPACE qmt:: DESTINATION ${package_folder})
write_basic_package_version_file(qmtConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES cmake/qmtConfig.cmake ${PROJECT_BINARY_DIR}/qmtConfigVersion.cmake
        DESTINATION ${package_folder})

# Relative to the file itself, so that it stays true under `cmake --install --prefix`.
file(RELATIVE_PATH pc_to_headers ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_FULL_INCLUDEDIR})
# C hosts take qmt-core, which asks for nothing that the C header does not need; qmt adds the
# JSON headers that the C++ ones include.
foreach(pc IN ITEMS qmt-core qmt)
  configure_file(cmake/${pc}.pc.in ${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
