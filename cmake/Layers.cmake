# qmt_add_layer(<name> <dependency>...)
#
# Makes the sources below the current folder one static library. It sees the public headers of
# its dependencies and of no other layer, and a call into any other layer fails to link.
function(qmt_add_layer name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARGN})
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC include)
  endif()
  target_precompile_headers(${name} REUSE_FROM qmt_precompiled)
  set_property(GLOBAL APPEND PROPERTY QMT_LAYERS ${name})
endfunction()

# qmt_add_precompiled(<name> <header>...)
#
# Parses the heavy third-party headers once, for every target that reuses <name>.
function(qmt_add_precompiled name)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp CONTENT "")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(${name} PRIVATE <chrono> <condition_variable> <coroutine> <expected>
    <functional> <mutex> <variant> <fmt/format.h> <nlohmann/json.hpp> ${ARGN})
endfunction()

qmt_add_precompiled(qmt_precompiled)

# The C header stands apart from the boundary's code: the engine needs it for the signing callback
# and the client foundation for the records, and neither may link the boundary.
add_library(qmt_core_header INTERFACE)
target_include_directories(qmt_core_header INTERFACE platforms/ffi/include)
