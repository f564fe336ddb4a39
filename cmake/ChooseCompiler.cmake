# Prefers a compiler that is known to work when the user has named none. Runs before project().
if(NOT DEFINED CMAKE_CXX_COMPILER AND NOT DEFINED ENV{CXX} AND NOT DEFINED CMAKE_TOOLCHAIN_FILE)
  find_program(QMT_CLANGXX NAMES clang++-19 clang++-20 clang++-21 clang++)
  mark_as_advanced(QMT_CLANGXX)
  if(QMT_CLANGXX)
    set(CMAKE_CXX_COMPILER "${QMT_CLANGXX}")
  endif()
endif()
