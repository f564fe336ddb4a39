# Provides the target qmt::qmt. Its C headers need C99, its C++ headers C++20.
include(CMakeFindDependencyMacro)
find_dependency(nlohmann_json 3.11)
include(${CMAKE_CURRENT_LIST_DIR}/qmtTargets.cmake)
if(CMAKE_CXX_COMPILER_LOADED)
  set_property(TARGET qmt::qmt APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_20)
endif()
